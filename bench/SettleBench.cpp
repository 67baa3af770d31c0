// The time from the end of an upload's DATA (its upload job ends once the
// server answered the end-of-data line) to its row settling (its
// confirmation job ends), in the window's job engine with the window's own
// timing, for uploads one after another. Run through bench/settle_bench.sh,
// which starts the servers and passes:
//   QB_BENCH_SERVER_ENV  the servers' env file (scripts/mailserver.py)
//   QB_BENCH_USER, QB_BENCH_PASSWORD  a mailbox of the bench's own
//   QB_BENCH_WORK        a scratch directory
// Arguments: uploads per size (default 50), then the sizes in bytes
// (default 1024 and 31457280). Prints the median and the largest time per
// size against the goal: median under 1 s, none over 3 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "folder/FolderDocument.h"
#include "jobs/FolderFlows.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/ThreadJob.h"
#include "jobs/WorkerThreads.h"

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

void writeFile(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

}  // namespace

int main(int argc, char** argv) {
  const int uploads = argc > 1 ? std::atoi(argv[1]) : 50;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1024, 30u << 20};

  std::map<std::string, std::string> servers;
  std::ifstream in(env("QB_BENCH_SERVER_ENV"));
  for (std::string line; std::getline(in, line);) {
    if (const size_t equals = line.find('='); equals != std::string::npos) {
      servers[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  const std::filesystem::path work = env("QB_BENCH_WORK");
  std::filesystem::create_directories(work / "src");
  setenv("XDG_RUNTIME_DIR", work.c_str(), 1);
  FolderDocument document;
  MailAccount& account = document.account;
  account.POP3Server = account.SMTPServer = servers["HOST"];
  account.POP3Port = static_cast<uint16_t>(std::stoi(servers["POP3_PORT"]));
  account.SMTPPort = static_cast<uint16_t>(std::stoi(servers["SMTP_NO_STARTTLS_PORT"]));
  account.UserName = account.MailAddress = env("QB_BENCH_USER");
  account.Password = env("QB_BENCH_PASSWORD");
  document.prepareWorkingDirectories();

  HeadlessFolder owner(document);
  std::mutex lock;
  Clock::time_point sent;
  Clock::time_point settled;
  owner.setJobObserver([&](const ThreadJob& job, int result) {
    std::lock_guard guard(lock);
    if (job.kind() == JobKind::Upload && result > 0) sent = Clock::now();
    if (job.kind() == JobKind::Confirm) settled = Clock::now();
  });
  PolicyQuestions questions(PolicyQuestions::Overwrite::Replace);
  FolderFlows flows(owner, questions);
  WorkerThreads threads(owner, false);

  bool allMet = true;
  for (const std::size_t size : sizes) {
    std::vector<double> seconds;
    for (int i = 0; i < uploads; ++i) {
      const auto path =
          work / "src" / ("settle-" + std::to_string(size) + "-" + std::to_string(i) + ".bin");
      writeFile(path, size, static_cast<unsigned>(i));
      const auto batch = flows.upload({path.string()});
      if (batch.operations.empty()) throw std::runtime_error("the upload was not queued");
      const Operation& operation = batch.operations.front();
      if (!owner.waitUntil([&] { return operation.outcome().settled(); },
                           std::chrono::minutes(12))) {
        throw std::runtime_error("an upload did not settle");
      }
      std::lock_guard guard(lock);
      seconds.push_back(std::chrono::duration<double>(settled - sent).count());
      std::filesystem::remove(path);
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double largest = sorted.back();
    const bool met = median < 1.0 && largest <= 3.0;
    allMet = allMet && met;
    std::printf(
        "%d uploads of %zu bytes: end of DATA to settled: median %.3f s, largest %.3f s "
        "(goal: median under 1 s, none over 3 s): %s\n",
        uploads, size, median, largest, met ? "met" : "not met");
  }
  threads.stop(0);
  return allMet ? 0 : 1;
}
