// Upload and download of a large stored file and the listing of a mailbox of
// 1,000 stored files, against the project's own Dovecot and Postfix. Run
// through bench/net_bench.sh, which starts the servers and passes:
//   QB_BENCH_SERVER_ENV  the servers' env file (scripts/mailserver.py)
//   QB_BENCH_USER, QB_BENCH_PASSWORD  a mailbox of the bench's own
//   QB_BENCH_WORK        a scratch directory
//   QB_BENCH_FILE_MIB    size of the large file (default 100)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "mail/MailItem.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"

namespace {

using namespace qb;

std::string required(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

MailAccount benchAccount() {
  std::map<std::string, std::string> env;
  std::ifstream in(required("QB_BENCH_SERVER_ENV"));
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  setenv("SSL_CERT_FILE", env["CA_FILE"].c_str(), 1);
  const std::filesystem::path work = required("QB_BENCH_WORK");
  std::filesystem::create_directories(work / "file");
  std::filesystem::create_directories(work / "mail");
  MailAccount account;
  account.POP3Server = env["HOST"];
  account.POP3Port = static_cast<uint16_t>(std::stoi(env["POP3_PORT"]));
  account.SMTPServer = env["HOST"];
  account.SMTPPort = static_cast<uint16_t>(std::stoi(env["SMTP_PORT"]));
  account.UserName = required("QB_BENCH_USER");
  account.Password = required("QB_BENCH_PASSWORD");
  account.MailAddress = account.UserName;
  account.fileDirectory = (work / "file").string();
  account.mailDirectory = (work / "mail").string();
  return account;
}

size_t largeFileBytes() {
  const char* mib = std::getenv("QB_BENCH_FILE_MIB");
  return static_cast<size_t>(mib != nullptr ? std::atoi(mib) : 100) << 20;
}

void writeRandomFile(const std::string& path, size_t size) {
  std::mt19937_64 generator(7);
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t done = 0; done < size; done += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      const uint64_t word = generator();
      std::memcpy(&block[i], &word, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

// The number of messages, from the UIDL list alone.
class CountingPop3 : public Pop3Connection {
 public:
  using Pop3Connection::Pop3Connection;
  uint64_t count() {
    ensureLoggedIn();
    fetchUidlList();
    const uint64_t messages = uidlList().size();
    disconnect();
    return messages;
  }
};

uint64_t messageCount(const MailAccount& account) {
  return CountingPop3(account, nullptr, nullptr).count();
}

void waitForMessages(const MailAccount& account, uint64_t count) {
  for (int tries = 0; tries < 600 && messageCount(account) < count; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void BM_UploadLargeFile(benchmark::State& state) {
  const MailAccount account = benchAccount();
  const size_t size = largeFileBytes();
  const std::string name = "large.bin";
  writeRandomFile(account.fileDirectory + "/" + name, size);
  for (auto _ : state) {
    auto file = makeMail<MailFile>(account.fileDirectory, name);
    file->deleteLocalOnRelease = false;
    Pop3Connection pop3(account, nullptr, nullptr);
    SmtpConnection smtp(account, nullptr, nullptr, "quillbox-bench");
    FileCatalog catalog(pop3, &smtp, account);
    FileCatalog::PartsLeft partsLeft;
    catalog.upload(*file, partsLeft);
    smtp.disconnect();
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

void BM_DownloadLargeFile(benchmark::State& state) {
  const MailAccount account = benchAccount();
  waitForMessages(account, 1);  // delivery of the upload
  Pop3Connection pop3(account, nullptr, nullptr);
  FileCatalog catalog(pop3, nullptr, account);
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  catalog.list(files, mails, size);
  if (files.empty()) {
    state.SkipWithError("no stored file to download (run the upload first)");
    return;
  }
  for (auto _ : state) {
    if (!catalog.download(*files[0])) state.SkipWithError("download failed");
    files[0]->setState(MailState::NotDownloaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(files[0]->size) * state.iterations());
  pop3.disconnect();
}

void BM_ListThousandStoredFiles(benchmark::State& state) {
  const MailAccount account = benchAccount();
  constexpr uint64_t wanted = 1000;
  // Filling the mailbox happens before the timed loop.
  const uint64_t present = messageCount(account);
  if (present < wanted) {
    Pop3Connection pop3(account, nullptr, nullptr);
    SmtpConnection smtp(account, nullptr, nullptr, "quillbox-bench");
    FileCatalog catalog(pop3, &smtp, account);
    FileCatalog::PartsLeft partsLeft;
    for (uint64_t i = present; i < wanted; ++i) {
      const std::string name = "file" + std::to_string(i) + ".txt";
      std::ofstream(account.fileDirectory + "/" + name) << "stored file " << i << "\n";
      auto file = makeMail<MailFile>(account.fileDirectory, name);
      catalog.upload(*file, partsLeft);
    }
    smtp.disconnect();
    waitForMessages(account, wanted);
  }
  int listed = 0;
  for (auto _ : state) {
    Pop3Connection pop3(account, nullptr, nullptr);
    FileCatalog catalog(pop3, nullptr, account);
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    uint64_t size = 0;
    listed = catalog.list(files, mails, size);
    pop3.disconnect();
  }
  state.counters["messages"] = listed;
}

BENCHMARK(BM_UploadLargeFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadLargeFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListThousandStoredFiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
