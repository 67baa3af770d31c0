// The POP3 and SMTP sessions against the real Dovecot and Postfix on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "mail/Converter.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/NetTestSupport.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/MailServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"
#include "support/StoreSessions.h"

namespace qb {
namespace {

using test::MailServer;
using test::MailUser;
using test::randomBytes;

// Sits between the SMTP session and Postfix and lets the EHLO reply offer one
// AUTH mechanism only, so each mechanism meets the real server.
class MechanismFilter {
 public:
  MechanismFilter(int serverPort, std::string mechanism)
      : serverPort_(serverPort), mechanism_(std::move(mechanism)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { relay(); });
  }
  ~MechanismFilter() {
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void relay() {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(serverPort_));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
      std::string fromServer;
      char buffer[65536];
      for (bool open = true; open;) {
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(both, 2, 10000) <= 0) break;
        for (int i = 0; i < 2 && open; ++i) {
          if (both[i].revents == 0) continue;
          const ssize_t count = ::recv(both[i].fd, buffer, sizeof buffer, 0);
          if (count <= 0) {
            open = false;
          } else if (i == 0) {
            ::send(server, buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
          } else {
            fromServer.append(buffer, static_cast<size_t>(count));
            forwardLines(fromServer, client);
          }
        }
      }
    }
    ::close(server);
    ::close(client);
  }
  void forwardLines(std::string& pending, int client) {
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      if (line.size() > 8 && line.compare(4, 4, "AUTH") == 0) {
        line = line.substr(0, 4) + "AUTH " + mechanism_ + "\r\n";
      }
      ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
    }
  }

  int serverPort_;
  std::string mechanism_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class MailSessions : public testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_MAIL_SERVER(found);
    server_ = &found;
    user_ = found.createUser("net");
    std::filesystem::create_directories(dir_ / "file");
    std::filesystem::create_directories(dir_ / "mail");
  }
  // Nothing a test sent stays on the server.
  void TearDown() override {
    if (server_ != nullptr) server_->emptyMailbox(user_);
  }

  // POP3 with USER/PASS and SMTP without TLS or AUTH; tests switch on more.
  MailAccount account() const {
    MailAccount account;
    server_->useAccount(account, user_, server_->pop3Port(), server_->smtpPort());
    account.SMTPServer = "localhost";  // the name the certificate carries
    account.PassPhrase = "an RC4 pass phrase";
    account.fileDirectory = (dir_ / "file").string();
    account.mailDirectory = (dir_ / "mail").string();
    return account;
  }

  MailRef<MailFile> localFile(const std::string& name, const std::string& bytes) const {
    test::writeFileBytes(dir_ / "file" / name, bytes);
    return makeMail<MailFile>((dir_ / "file").string(), name);
  }

  // As the upload job sends it: through the folder's catalog.
  void upload(const MailAccount& account, MailFile& file) const {
    test::Pop3Catalog sessions(account);
    EXPECT_NO_THROW(sessions.upload(file));
    sessions.smtp.disconnect();
  }

  const MailServer* server_ = nullptr;
  MailUser user_;
  test::ScratchDir dir_;
};

struct Pop3Variant {
  const char* name;
  bool apop;
  bool ssl;
};

void PrintTo(const Pop3Variant& c, std::ostream* out) { *out << c.name; }

class Pop3Logins : public MailSessions, public testing::WithParamInterface<Pop3Variant> {};

TEST_P(Pop3Logins, LogInListAndQuit) {
  test::CapturingLog log;
  MailAccount settings = account();
  settings.APOP = GetParam().apop;
  settings.POP3SSL = GetParam().ssl;
  if (settings.POP3SSL) settings.POP3Port = static_cast<uint16_t>(server_->pop3sPort());
  test::Pop3Catalog store(settings, nullptr);
  Pop3Connection& pop3 = store.pop3;
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 1;
  EXPECT_EQ(store.catalog.list(files, mails, size), 0);
  EXPECT_EQ(size, 0u);
  pop3.disconnect();
  const std::string text = log.fileText();
  EXPECT_NE(text.find("POP3 log in successful"), std::string::npos);
  EXPECT_EQ(text.find("APOP cannot be used"), std::string::npos);
  EXPECT_EQ(text.find("SSL is established") != std::string::npos, GetParam().ssl);
  EXPECT_NE(text.find(GetParam().apop ? "Command : APOP " : "Command : PASS {password}"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Net, Pop3Logins,
                         testing::Values(Pop3Variant{"UserPass", false, false},
                                         Pop3Variant{"Apop", true, false},
                                         Pop3Variant{"Pop3s", false, true},
                                         Pop3Variant{"ApopOverPop3s", true, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MailSessions, WrongPop3PasswordIsALoginError) {
  MailAccount settings = account();
  settings.Password = "not the password";
  test::Pop3Catalog store(settings, nullptr);
  Pop3Connection& pop3 = store.pop3;
  EXPECT_THROW(pop3.ensureLoggedIn(), LoginError);
}

struct SmtpVariant {
  const char* name;
  bool ssl;
  bool auth;
  const char* onlyMechanism;  // through the filter, or null
  bool popBeforeSmtp;
  const char* logged;
};

void PrintTo(const SmtpVariant& c, std::ostream* out) { *out << c.name; }

class SmtpLogins : public MailSessions, public testing::WithParamInterface<SmtpVariant> {};

TEST_P(SmtpLogins, UploadArrives) {
  const SmtpVariant& c = GetParam();
  test::CapturingLog log;
  MailAccount settings = account();
  settings.SMTPSSL = c.ssl;
  settings.SMTPauth = c.auth;
  settings.POPbeforeSMTP = c.popBeforeSmtp;
  std::optional<MechanismFilter> filter;
  if (c.onlyMechanism != nullptr) {
    filter.emplace(server_->smtpPort(), c.onlyMechanism);
    settings.SMTPPort = static_cast<uint16_t>(filter->port());
  }
  auto file = localFile("login.txt", "logged in\r\n");
  upload(settings, *file);
  filter.reset();
  EXPECT_TRUE(server_->waitForMessageCount(user_, 1));
  const std::string text = log.fileText();
  EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed to log in with SMTP auth"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Net, SmtpLogins,
    testing::Values(
        SmtpVariant{"PlainNoAuth", false, false, nullptr, false, "login.txt upload successful"},
        SmtpVariant{"StartTls", true, false, nullptr, false, "SSL is established"},
        SmtpVariant{"StartTlsCramMd5", true, true, nullptr, false,
                    "Perform SMTP auth with CRAM-MD5"},
        SmtpVariant{"AuthLogin", false, true, "LOGIN", false, "Perform SMTP auth with LOGIN"},
        SmtpVariant{"AuthPlain", false, true, "PLAIN", false, "Perform SMTP auth with PLAIN"},
        SmtpVariant{"PopBeforeSmtp", false, false, nullptr, true, "POP3 log in successful"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct StoredForm {
  const char* name;
  bool attachment;
  bool compress;
  bool encrypt;
  const char* fileName;
  std::string content;
};

void PrintTo(const StoredForm& c, std::ostream* out) { *out << c.name; }

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

class StoredFiles : public MailSessions, public testing::WithParamInterface<StoredForm> {};

TEST_P(StoredFiles, RoundTripByteForByte) {
  const StoredForm& c = GetParam();
  MailAccount settings = account();
  settings.SendAsAttachment = c.attachment;
  settings.CompressFile = c.compress;
  settings.EncryptFile = c.encrypt;
  settings.SMTPSSL = true;
  settings.SMTPauth = true;
  settings.POP3SSL = c.attachment;  // both POP3 forms carry both mail forms
  if (settings.POP3SSL) settings.POP3Port = static_cast<uint16_t>(server_->pop3sPort());

  auto uploaded = localFile(c.fileName, c.content);
  upload(settings, *uploaded);
  EXPECT_EQ(uploaded->encrypted, c.encrypt);
  ASSERT_TRUE(server_->waitForMessageCount(user_, 1));
  const std::vector<std::string> stored = server_->messages(user_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].find("X-QB-Compress: zlib") != std::string::npos, c.compress);

  test::Pop3Catalog store(settings, nullptr);
  Pop3Connection& pop3 = store.pop3;
  uint64_t size = 0;
  ASSERT_TRUE(store.catalog.confirmUpload(*uploaded, size));
  EXPECT_GT(size, 0u);
  const std::string uidl = uploaded->uidl;
  EXPECT_FALSE(uidl.empty());
  uploaded = {};  // its local copy goes with it

  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  ASSERT_EQ(store.catalog.list(files, mails, size), 1);
  EXPECT_TRUE(mails.empty());
  MailFile& listed = *files[0];
  EXPECT_EQ(listed.fileName(), c.fileName);
  EXPECT_EQ(listed.size, c.content.size());
  EXPECT_EQ(listed.encrypted, c.encrypt);
  EXPECT_EQ(listed.uidl, uidl);
  EXPECT_FALSE(listed.date.isZero());

  ASSERT_TRUE(store.catalog.download(listed));
  EXPECT_EQ(listed.state(), MailState::Downloaded);
  EXPECT_TRUE(test::readFileBytes(listed.fullPath()) == c.content);

  ASSERT_TRUE(store.remove(uidl, size));
  EXPECT_EQ(size, 0u);
  pop3.disconnect();
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Net, StoredFiles,
    testing::Values(
        StoredForm{"InlinePlain", false, false, false, "a.txt", "0123456789"},
        StoredForm{"InlineCompressed", false, true, false, "text.txt",
                   std::string(100000, 'q') + "end"},
        StoredForm{"InlineEncrypted", false, false, true, "secret.bin", randomBytes(70000, 1)},
        StoredForm{"InlineBoth", false, true, true, "both.bin",
                   test::compressibleBytes(5000) + randomBytes(5000, 2)},
        StoredForm{"AttachmentPlain", true, false, false, "日本語のファイル.txt", "こんにちは\r\n"},
        // Large enough to be deflated on every core.
        StoredForm{"AttachmentCompressed", true, true, false, "big.bin",
                   test::compressibleBytes(1500000) + randomBytes(300000, 3)},
        StoredForm{"AttachmentEncryptedEmpty", true, false, true, "empty.dat", ""},
        StoredForm{"AttachmentBoth", true, true, true, "..dots.txt",
                   repeated(".\r\n..\r\n.\r\n", 300)}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MailSessions, ConfirmationsOfAPassShareOneLookAndAMissAsksNothingMore) {
  MailAccount settings = account();
  auto older = localFile("older.txt", "older");
  auto newer = localFile("newer.txt", "newer");
  auto never = localFile("never.txt", "never sent");
  never->generateMessageId(settings.UserName, settings.POP3Server);
  test::CapturingLog log(LogLevel::Debug2);
  test::Pop3Catalog store(settings, nullptr);
  store.upload(*older);
  store.upload(*newer);
  store.smtp.disconnect();
  ASSERT_TRUE(server_->waitForMessageCount(user_, 2));
  Pop3Connection& pop3 = store.pop3;
  uint64_t size = 0;
  // The TOP commands and the writes each confirmation costs.
  const auto searched = [&](MailFile& file, bool found) {
    const size_t from = log.fileText().size();
    const size_t writes = pop3.writesSent();
    EXPECT_EQ(store.catalog.confirmUpload(file, size), found) << file.fileName();
    std::string tops;
    const std::string text = log.fileText().substr(from);
    for (size_t at = text.find("Command : TOP "); at != std::string::npos;
         at = text.find("Command : TOP ", at + 1)) {
      tops += text.substr(at + 14, 1);
    }
    return tops + "/" + std::to_string(pop3.writesSent() - writes);
  };
  // The first looks for both uploads: CAPA, login (USER and PASS in one
  // write), one UIDL listing and the headers of both new mails, newest
  // first, in one window; then STAT for the mailbox's size.
  EXPECT_EQ(searched(*older, true), "21/5");
  EXPECT_EQ(searched(*newer, true), "/0");
  EXPECT_GT(size, 0u);
  // One the pass's look did not ask for looks again, without reading a
  // header it read before; the next pass (a new session) as well.
  EXPECT_EQ(searched(*never, false), "/0");
  pop3.disconnect();
  store.catalog.setAccount(settings);
  EXPECT_EQ(searched(*never, false), "/3");
  pop3.disconnect();
  EXPECT_FALSE(older->uidl.empty());
  EXPECT_NE(older->uidl, newer->uidl);
  EXPECT_TRUE(never->uidl.empty());
}

TEST_F(MailSessions, OrdinaryMailIsListedAndSavedAsItIs) {
  test::PlainMail plain;
  plain.subject = "日本語の件名です";
  server_->sendPlainMail(user_, plain);
  ASSERT_TRUE(server_->waitForMessageCount(user_, 1));
  const std::vector<std::string> stored = server_->messages(user_);
  std::string raw;
  for (const char byte : stored[0]) {
    if (byte == '\n') raw += '\r';
    raw += byte;
  }

  MailAccount settings = account();
  test::Pop3Catalog store(settings, nullptr);
  Pop3Connection& pop3 = store.pop3;
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  EXPECT_EQ(store.catalog.list(files, mails, size), 0);
  ASSERT_EQ(mails.size(), 1u);
  Eml& mail = *mails[0];
  EXPECT_EQ(mail.subject(), plain.subject);
  EXPECT_EQ(mail.size, raw.size());
  ASSERT_TRUE(store.catalog.download(mail));
  EXPECT_TRUE(test::readFileBytes(mail.fullPath()) == raw);
  ASSERT_TRUE(store.remove(mail.uidl, size));
  pop3.disconnect();
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

struct Refusal {
  const char* name;
  bool untrustedCa;
  bool wrongHost;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class Pop3sRefusals : public MailSessions, public testing::WithParamInterface<Refusal> {};

TEST_P(Pop3sRefusals, EndTheSessionBeforeAnyCredential) {
  test::CapturingLog log;
  MailAccount settings = account();
  settings.POP3SSL = true;
  settings.POP3Port = static_cast<uint16_t>(server_->pop3sPort());
  if (GetParam().wrongHost) {
    settings.POP3Server = server_->wrongHostAddress();
    settings.POP3Port = static_cast<uint16_t>(server_->pop3sWrongHostPort());
  }
  // Another CA than the servers': their certificate is from nobody we trust.
  std::optional<test::EnvironmentGuard> trust;
  if (GetParam().untrustedCa) trust.emplace("SSL_CERT_FILE", test::FakeServer::caFile());
  test::Pop3Catalog store(settings, nullptr);
  Pop3Connection& pop3 = store.pop3;
  try {
    pop3.ensureLoggedIn();
    FAIL() << "logged in";
  } catch (const SSLError& error) {
    EXPECT_NE(error.message.find("certificate verify failed"), std::string::npos) << error.message;
  }
  EXPECT_FALSE(pop3.isOpen());
  EXPECT_EQ(log.fileText().find("Command : "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Net, Pop3sRefusals,
                         testing::Values(Refusal{"UntrustedCa", true, false},
                                         Refusal{"OtherHostsCertificate", false, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MailSessions, StartTlsRefusalsSendNoFile) {
  struct Case {
    const char* name;
    int port;
    bool untrustedCa;
    const char* reason;
  } cases[] = {
      {"NoStartTls", server_->smtpNoStartTlsPort(), false, "does not offer STARTTLS"},
      {"UntrustedCa", server_->smtpPort(), true, "certificate verify failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturingLog log;
    MailAccount settings = account();
    settings.SMTPSSL = true;
    settings.SMTPauth = true;
    settings.SMTPPort = static_cast<uint16_t>(c.port);
    std::optional<test::EnvironmentGuard> trust;
    if (c.untrustedCa) trust.emplace("SSL_CERT_FILE", test::FakeServer::caFile());
    auto file = localFile("never.txt", "never sent");
    SmtpConnection smtp(settings, nullptr, nullptr, "quillbox-test");
    try {
      smtp.send(storedFileMail(*file, StoredFileSettings::fromAccount(smtp.account())));
      FAIL() << "uploaded";
    } catch (const SSLError& error) {
      EXPECT_NE(error.message.find(c.reason), std::string::npos) << error.message;
    }
    EXPECT_FALSE(smtp.isOpen());
    const std::string text = log.fileText();
    EXPECT_EQ(text.find("Command : AUTH"), std::string::npos);
    EXPECT_EQ(text.find("Command : MAIL"), std::string::npos);
  }
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

TEST_F(MailSessions, QuitFlagEndsAReceive) {
  std::atomic<bool> quit{false};
  test::TestConnection connection(timing().pop3TimeoutTicks, &quit);
  connection.connectHost(server_->host(), server_->pop3Port());
  EXPECT_EQ(connection.line().rfind("+OK", 0), 0u);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    quit = true;
  });
  // Dovecot waits for a command; only the flag ends this wait.
  EXPECT_THROW(connection.line(), TimeToQuit);
  stopper.join();
}

TEST_F(MailSessions, NoSecretInAFullSessionsTrace) {
  test::CapturingLog log(LogLevel::Debug2);
  MailAccount settings = account();
  settings.SMTPauth = true;
  settings.EncryptFile = true;
  settings.PassPhrase = "pass phrase 7Gh";
  for (const char* mechanism : {"LOGIN", "PLAIN", "CRAM-MD5"}) {
    MechanismFilter filter(server_->smtpPort(), mechanism);
    settings.SMTPPort = static_cast<uint16_t>(filter.port());
    auto file = localFile("secret.txt", "content");
    upload(settings, *file);
  }
  for (const bool apop : {false, true}) {
    settings.APOP = apop;
    test::Pop3Catalog store(settings, nullptr);
    Pop3Connection& pop3 = store.pop3;
    pop3.ensureLoggedIn();
    pop3.disconnect();
  }
  const std::string text = log.fileText();
  ASSERT_NE(text.find("Perform SMTP auth with CRAM-MD5"), std::string::npos);
  const std::string secrets[] = {
      user_.password,
      settings.PassPhrase,
      base64EncodeString(user_.password),
      base64EncodeString(user_.address + '\0' + user_.address + '\0' + user_.password),
  };
  for (const std::string& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Every traced command starts with a verb: the bare credential lines of
  // AUTH are never traced.
  const std::set<std::string> verbs = {"EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT",
                                       "USER", "PASS",     "APOP", "UIDL", "STAT", "CAPA"};
  for (size_t at = text.find("Command : "); at != std::string::npos;
       at = text.find("Command : ", at + 1)) {
    const size_t start = at + 10;
    const std::string verb = text.substr(start, text.find_first_of(" \n", start) - start);
    EXPECT_TRUE(verbs.count(verb)) << verb;
  }
  EXPECT_NE(text.find("Command : PASS {password}"), std::string::npos);
}

TEST_F(MailSessions, AMailPastPostfixsLimitIsRefusedBeforeAnythingIsSent) {
  // Sparse: nothing of it is read, and its base64 form is past the harness's
  // 1 GiB message_size_limit.
  const std::filesystem::path huge = dir_ / "file" / "huge.bin";
  test::writeFileBytes(huge, "");
  std::filesystem::resize_file(huge, 800u << 20);
  auto file = makeMail<MailFile>((dir_ / "file").string(), "huge.bin");
  const MailAccount settings = account();
  SmtpConnection smtp(settings, nullptr, nullptr, "quillbox-test");
  smtp.ensureLoggedIn();
  EXPECT_TRUE(smtp.offersPipelining());
  EXPECT_EQ(smtp.sizeLimit(), 1u << 30);
  std::string message;
  EXPECT_EQ(test::thrownError(
                [&] {
                  smtp.send(storedFileMail(*file, StoredFileSettings::fromAccount(smtp.account())));
                },
                &message),
            "MailTooLarge");
  EXPECT_NE(message.find(std::to_string(1u << 30)), std::string::npos) << message;
  EXPECT_TRUE(smtp.isOpen());  // nothing was cut off: the session goes on
  smtp.disconnect();
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

// Without TLS and with it: the commands of a transaction go out in one
// write, a small mail's header block, body and end-of-data line in one more;
// while more mails follow, the next mail's commands go with the end of data
// (one write a mail). A transaction opened for a mail that never comes ends
// with the connection, and nothing more is delivered.
TEST_F(MailSessions, SmallMailsGoOutInOneWriteEachWhileMoreFollow) {
  size_t stored = 0;
  for (const bool tls : {false, true}) {
    MailAccount settings = account();
    settings.SMTPSSL = tls;
    SmtpConnection smtp(settings, nullptr, nullptr, "quillbox-test");
    smtp.ensureLoggedIn();
    ASSERT_TRUE(smtp.offersPipelining());
    struct Step {
      bool more;
      size_t writes;
    } steps[] = {{true, 2}, {true, 1}, {false, 1}, {false, 2}, {true, 2}};
    for (size_t i = 0; i < std::size(steps); ++i) {
      const std::string name = "small" + std::to_string(i) + ".txt";
      auto file = localFile(name, randomBytes(1024, static_cast<unsigned>(i)));
      const std::size_t before = smtp.writesSent();
      smtp.moreMailsFollow(steps[i].more);
      smtp.send(storedFileMail(*file, StoredFileSettings::fromAccount(smtp.account())));
      EXPECT_EQ(smtp.writesSent() - before, steps[i].writes) << name << (tls ? " over TLS" : "");
    }
    smtp.disconnect();
    stored += std::size(steps);
    EXPECT_TRUE(server_->waitForMessageCount(user_, stored));
  }
  // The transactions opened last delivered nothing: a mail sent after them
  // is the only one more.
  auto marker = localFile("marker.txt", "marker");
  upload(account(), *marker);
  ASSERT_TRUE(server_->waitForMessageCount(user_, stored + 1));
  EXPECT_EQ(server_->messageCount(user_), stored + 1);
}

}  // namespace
}  // namespace qb
