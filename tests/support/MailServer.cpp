#include "support/MailServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "folder/MailAccount.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kScriptTimeout = std::chrono::seconds(60);

fs::path serverDirectory() {
  const char* fromEnvironment = std::getenv("QB_MAILSERVER_DIR");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    return fromEnvironment;
  }
  return QB_MAILSERVER_DIR;
}

fs::path scriptPath(const char* name) { return fs::path(QB_SOURCE_DIR) / "scripts" / name; }

struct ProcessResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs argv (no shell) and collects its output, killing it after the time-out.
ProcessResult runProcess(const std::vector<std::string>& argv) {
  ChildOptions options;
  options.mergeOutput = true;
  options.timeout = kScriptTimeout;
  const ChildResult child = runChild(argv, options);
  if (!child.started) {
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(child.startError));
  }
  if (child.timedOut) {
    throw std::runtime_error(argv[1] + " did not finish in time");
  }
  return {child.status, child.out};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::map<std::string, std::string> readEnvFile(const fs::path& path) {
  std::map<std::string, std::string> env;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      env[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return env;
}

const std::string& required(const std::map<std::string, std::string>& env, const std::string& key) {
  const auto found = env.find(key);
  if (found == env.end() || found->second.empty()) {
    throw std::runtime_error("mail server env file lacks " + key);
  }
  return found->second;
}

int requiredPort(const std::map<std::string, std::string>& env, const std::string& key) {
  return std::stoi(required(env, key));
}

std::string randomText(std::size_t length, const char* alphabet) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::size_t size = std::strlen(alphabet);
  std::uniform_int_distribution<std::size_t> pick(0, size - 1);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += alphabet[pick(generator)];
  }
  return text;
}

std::string userTag(const std::string& tag) {
  std::string clean;
  for (char c : tag) {
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-') {
      clean += lower;
    }
  }
  clean = clean.substr(0, 24);
  return clean.empty() ? "user" : clean;
}

// Maildir names begin with the delivery time, "<seconds>.M<microseconds>...".
std::tuple<long long, long long, std::string> deliveryOrder(const std::string& name) {
  long long seconds = std::atoll(name.c_str());
  long long micros = 0;
  const auto m = name.find(".M");
  if (m != std::string::npos) {
    micros = std::atoll(name.c_str() + m + 2);
  }
  return {seconds, micros, name};
}

std::vector<fs::path> messageFiles(const fs::path& maildir) {
  std::vector<fs::path> files;
  // A message Dovecot moves from new/ to cur/ (or renames in cur/ for its
  // flags) while the directories are read may be seen twice: once by the
  // unique part of its name before the flags.
  std::set<std::string> seen;
  for (const char* sub : {"new", "cur"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(maildir / sub, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && seen.insert(name.substr(0, name.find(':'))).second) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return deliveryOrder(a.filename().string()) < deliveryOrder(b.filename().string());
  });
  return files;
}

void ownLike(const fs::path& path, const struct stat& owner) {
  if (chown(path.c_str(), owner.st_uid, owner.st_gid) != 0) {
    throw std::runtime_error("cannot chown " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

MailServer::MailServer(const std::map<std::string, std::string>& env)
    : directory_(serverDirectory()),
      host_(required(env, "HOST")),
      pop3Port_(requiredPort(env, "POP3_PORT")),
      pop3sPort_(requiredPort(env, "POP3S_PORT")),
      wrongHostAddress_(required(env, "POP3S_WRONG_HOST_ADDRESS")),
      pop3sWrongHostPort_(requiredPort(env, "POP3S_WRONG_HOST_PORT")),
      wrongHostName_(required(env, "WRONG_HOST_NAME")),
      imapPort_(requiredPort(env, "IMAP_PORT")),
      imapsPort_(requiredPort(env, "IMAPS_PORT")),
      imapsWrongHostPort_(requiredPort(env, "IMAPS_WRONG_HOST_PORT")),
      smtpPort_(requiredPort(env, "SMTP_PORT")),
      smtpNoStartTlsPort_(requiredPort(env, "SMTP_NO_STARTTLS_PORT")),
      smtpDefaultLimitPort_(requiredPort(env, "SMTP_DEFAULT_LIMIT_PORT")),
      smtpsPort_(requiredPort(env, "SMTPS_PORT")),
      oauthTokenPort_(requiredPort(env, "OAUTH_TOKEN_PORT")),
      oauthDirectory_(required(env, "OAUTH_DIR")),
      caFile_(required(env, "CA_FILE")),
      domain_(required(env, "DOMAIN")),
      mailDirectory_(required(env, "MAIL_DIR")),
      logDirectory_(required(env, "LOG_DIR")) {}

const MailServer* MailServer::find(std::string* whyNot) {
  static const auto loaded = []() -> std::pair<const MailServer*, std::string> {
    const fs::path dir = serverDirectory();
    const fs::path envFile = dir / "env";
    if (!fs::exists(envFile)) {
      return {nullptr, "the test mail servers are not running (no " + envFile.string() +
                           "): run the tests through ctest, or start them with "
                           "`python3 scripts/mailserver.py start " +
                           dir.string() + "` (needs root and the packages of scripts/setup.sh)"};
    }
    try {
      auto* server = new MailServer(readEnvFile(envFile));
      setenv("SSL_CERT_FILE", server->caFile_.c_str(), 1);
      return {server, ""};
    } catch (const std::exception& e) {
      return {nullptr, std::string("cannot use the test mail servers: ") + e.what()};
    }
  }();
  if (loaded.first == nullptr && whyNot != nullptr) {
    *whyNot = loaded.second;
  }
  return loaded.first;
}

bool MailServer::requiredByCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

void MailServer::useAccount(MailAccount& account, const MailUser& user, int pop3Port,
                            int smtpPort) const {
  account.POP3Server = host_;
  account.POP3Port = static_cast<uint16_t>(pop3Port);
  account.SMTPServer = host_;
  account.SMTPPort = static_cast<uint16_t>(smtpPort);
  account.UserName = user.address;
  account.Password = user.password;
  account.MailAddress = user.address;
}

std::string MailServer::oauthDeviceUrl() const {
  return "https://" + host_ + ":" + std::to_string(oauthTokenPort_) + "/device";
}

std::string MailServer::oauthTokenUrl() const {
  return "https://" + host_ + ":" + std::to_string(oauthTokenPort_) + "/token";
}

std::string MailServer::addToken(const MailUser& user, int seconds) const {
  const ProcessResult result =
      runProcess({"python3", scriptPath("mailserver.py").string(), "add-token", directory_.string(),
                  user.address, std::to_string(seconds)});
  if (result.exitCode != 0)
    throw std::runtime_error("mailserver.py add-token failed: " + result.output);
  return trimmed(result.output);
}

std::vector<std::string> MailServer::tokensSeenByProvider() const {
  // requests.log: "<path> <form>" per request, the form as sent.
  std::vector<std::string> tokens;
  std::ifstream in(oauthDirectory_ / "requests.log");
  for (std::string line; std::getline(in, line);) {
    for (const char* field : {"token=", "refresh_token="}) {
      for (size_t at = line.find(field); at != std::string::npos; at = line.find(field, at + 1)) {
        if (at != 0 && line[at - 1] != ' ' && line[at - 1] != '&') continue;
        const size_t start = at + std::strlen(field);
        const std::string token = line.substr(start, line.find('&', start) - start);
        if (token.size() >= 20) tokens.push_back(token);
      }
    }
  }
  return tokens;
}

MailUser MailServer::createUser(const std::string& tag) const {
  static std::atomic<unsigned> counter{0};
  const std::string base = userTag(tag);
  for (int attempt = 0; attempt < 5; ++attempt) {
    MailUser user;
    const std::string local = base + "-" + std::to_string(getpid()) + "-" +
                              std::to_string(++counter) + "-" + randomText(4, "0123456789abcdef");
    user.password = randomText(16, "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    const ProcessResult result =
        runProcess({"python3", scriptPath("mailserver.py").string(), "add-user",
                    directory_.string(), local, user.password});
    if (result.exitCode == 0) {
      user.address = trimmed(result.output);
      return user;
    }
    if (result.exitCode != 1 || result.output.find("exists") == std::string::npos) {
      throw std::runtime_error("mailserver.py add-user failed: " + result.output);
    }
  }
  throw std::runtime_error("no unused mail user name found");
}

std::string handMadeStoredFile(const std::string& name, const std::string& content,
                               const std::string& date, const std::string& from) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string body;
  for (std::size_t i = 0; i < content.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(content[i]) << 16;
    const std::size_t left = content.size() - i;
    if (left > 1) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(content[i + 1])) << 8;
    }
    if (left > 2) {
      group |= static_cast<unsigned char>(content[i + 2]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      body += k <= left ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    if ((i / 3 + 1) % 18 == 0) {
      body += "\n";
    }
  }
  static std::atomic<unsigned> counter{0};
  return "Subject: Quillbox file - " + name + "\nFrom: " + from + "\nTo: " + from +
         "\nDate: " + date + "\nMessage-ID: <hand." + std::to_string(getpid()) + "." +
         std::to_string(++counter) + "@example.test>\nX-QB-Filename: " + name +
         "\nX-QB-Filesize: " + std::to_string(content.size()) + "\nX-QB-LastUpdate: " + date +
         "\nMime-Version: 1.0\nContent-Type: application/octet-stream; name=\"" + name +
         ".mailfile\"\nContent-Transfer-Encoding: base64\n\n" + body + "\n";
}

std::string MailServer::sendPlainMail(const MailUser& to, const PlainMail& mail) const {
  std::vector<std::string> argv = {
      "python3",
      scriptPath("send_plain_mail.py").string(),
      "--host",
      host_,
      "--port",
      std::to_string(smtpPort_),
      "--to",
      to.address,
      "--from",
      mail.from,
      "--subject",
      mail.subject,
      "--subject-charset",
      mail.subjectCharset == SubjectCharset::Utf8 ? "utf-8" : "iso-2022-jp"};
  // One argument may hold at most 128 KiB; longer bodies go through a file.
  std::unique_ptr<ScratchDir> bodyDir;
  if (mail.body.size() > 64 * 1024) {
    bodyDir = std::make_unique<ScratchDir>();
    writeFileBytes(*bodyDir / "body.txt", mail.body);
    argv.insert(argv.end(), {"--body-file", (*bodyDir / "body.txt").string()});
  } else {
    argv.insert(argv.end(), {"--body", mail.body});
  }
  const ProcessResult result = runProcess(argv);
  if (result.exitCode != 0) {
    throw std::runtime_error("send_plain_mail.py failed: " + result.output);
  }
  return trimmed(result.output);
}

void MailServer::sendRawMail(const MailUser& to, const std::string& bytes,
                             const std::string& from) const {
  ScratchDir mailDir;
  writeFileBytes(mailDir / "mail.eml", bytes);
  const ProcessResult result =
      runProcess({"python3", scriptPath("send_plain_mail.py").string(), "--host", host_, "--port",
                  std::to_string(smtpPort_), "--to", to.address, "--from", from, "--raw-file",
                  (mailDir / "mail.eml").string()});
  if (result.exitCode != 0) {
    throw std::runtime_error("send_plain_mail.py failed: " + result.output);
  }
}

void MailServer::injectRawMail(const MailUser& to, const std::string& bytes) const {
  static std::atomic<unsigned> counter{0};
  struct stat owner {};
  if (stat(mailDirectory_.c_str(), &owner) != 0) {
    throw std::runtime_error("cannot stat " + mailDirectory_.string());
  }
  const fs::path box = maildir(to);
  for (const fs::path& dir : {box, box / "tmp", box / "new", box / "cur"}) {
    if (fs::create_directory(dir)) {
      fs::permissions(dir, fs::perms::owner_all);
      ownLike(dir, owner);
    }
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
  const std::string name = std::to_string(seconds.count()) + ".M" + std::to_string(micros.count()) +
                           "P" + std::to_string(getpid()) + "Q" + std::to_string(++counter) +
                           ".qbtest";
  const fs::path staged = box / "tmp" / name;
  writeFileBytes(staged, bytes);
  ownLike(staged, owner);
  fs::rename(staged, box / "new" / name);
}

std::vector<std::string> MailServer::messages(const MailUser& user) const {
  // Dovecot moves a file from new/ to cur/ when a POP3 session sees it; a
  // listing that raced with that is taken again.
  for (int attempt = 0;; ++attempt) {
    try {
      std::vector<std::string> texts;
      for (const fs::path& file : messageFiles(maildir(user))) {
        texts.push_back(readFileBytes(file));
      }
      return texts;
    } catch (const std::runtime_error&) {
      if (attempt == 3) {
        throw;
      }
    }
  }
}

std::size_t MailServer::messageCount(const MailUser& user) const {
  return messageFiles(maildir(user)).size();
}

bool MailServer::waitForMessageCount(const MailUser& user, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (messageCount(user) < count) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void MailServer::emptyMailbox(const MailUser& user) const {
  for (const fs::path& file : messageFiles(maildir(user))) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

std::size_t MailServer::removeMessagesHolding(const MailUser& user, const std::string& text) const {
  std::size_t removed = 0;
  for (int scan = 0; scan < 100; ++scan) {  // a hang guard: a rename ends quickly
    bool moved = false;
    for (const fs::path& file : messageFiles(maildir(user))) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        moved = true;
        continue;
      }
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      if (bytes.find(text) == std::string::npos) {
        continue;
      }
      std::error_code error;
      if (fs::remove(file, error)) {
        ++removed;
      } else {
        moved = true;
      }
    }
    if (!moved) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return removed;
}

fs::path MailServer::maildir(const MailUser& user) const { return mailDirectory_ / user.address; }

}  // namespace qb::test
