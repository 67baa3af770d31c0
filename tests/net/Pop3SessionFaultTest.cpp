// The POP3 session against scripted servers, for answers a real server does
// not give.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "folder/MailAccount.h"
#include "mail/MailTestData.h"
#include "net/Errors.h"
#include "net/NetTestSupport.h"
#include "net/Pop3Connection.h"
#include "net/SessionObserver.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/ScratchDir.h"
#include "support/StoreSessions.h"

namespace qb {
namespace {

using test::FakeServer;

MailAccount accountFor(const FakeServer& server, bool apop = false, bool fallback = false) {
  MailAccount account;
  account.POP3Server = "127.0.0.1";
  account.POP3Port = static_cast<uint16_t>(server.port());
  account.UserName = "bob";
  account.Password = "tanstaaf";
  account.APOP = apop;
  account.APOPFallback = fallback;
  return account;
}

struct LoginCase {
  const char* name;
  bool apop;
  std::vector<std::string> script;
  const char* error;   // the class thrown, "" for a login
  const char* logged;  // a text the log must hold, or ""
  bool apopFallback = false;
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class Pop3Login : public testing::TestWithParam<LoginCase> {};

TEST_P(Pop3Login, FollowsTheServersAnswers) {
  const LoginCase& c = GetParam();
  test::CapturingLog log;
  FakeServer server(c.script);
  MailAccount account = accountFor(server, c.apop, c.apopFallback);
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  test::expectLoginOutcome(session, server, log, c.error, c.logged, "tanstaaf");
}

const LoginCase loginCases[] = {
    {"UserAndPass",
     false,
     {"S: +OK ready", "C: CAPA", "S> +OK\r\nTOP\r\nUIDL\r\n.\r\n", "C: USER bob", "S: +OK",
      "C: PASS tanstaaf", "S: +OK welcome"},
     "",
     "Command : PASS {password}"},
    {"ApopWithTimeStamp",
     true,
     {"S: +OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>",
      "C: APOP bob c4c9334bac560ecc979e58001b3e22fb", "S: +OK maildrop has 1 message"},
     "",
     "Command : APOP bob {digest}"},
    // Anyone on the path can strip the time stamp: no password goes out.
    {"ApopWithoutTimeStampRefuses", true, {"S: +OK ready"}, "Refusal", ""},
    {"ApopWithoutTimeStampFallsBackWhenAllowed",
     true,
     {"S: +OK ready", "C: CAPA", "S> +OK\r\nTOP\r\nUIDL\r\n.\r\n", "C: USER bob", "S: +OK",
      "C: PASS tanstaaf", "S: +OK"},
     "",
     "APOP cannot be used.  Perform normal log in",
     true},
    {"ApopRefusedHasNoFallBack",
     true,
     {"S: +OK <1.2@host>", "C* ", "S: -ERR permission denied"},
     "ProtocolError",
     ""},
    {"PassRefused",
     false,
     {"S: +OK ready", "C: CAPA", "S> +OK\r\nTOP\r\nUIDL\r\n.\r\n", "C: USER bob", "S: +OK",
      "C: PASS tanstaaf", "S: -ERR [AUTH] Authentication failed."},
     "LoginError",
     ""},
    {"UserRefused",
     false,
     {"S: +OK ready", "C: CAPA", "S> +OK\r\nTOP\r\nUIDL\r\n.\r\n", "C: USER bob",
      "S: -ERR no such user"},
     "ProtocolError",
     ""},
    {"GreetingNeitherOkNorErr", false, {"S: * OK IMAP4rev1 ready"}, "InvalidFormat", ""},
    {"GreetingErr", false, {"S: -ERR too busy"}, "ProtocolError", ""},
    {"GreetingLongerThanALine", false, {"S: +OK " + std::string(5000, 'g')}, "InvalidFormat", ""},
};

INSTANTIATE_TEST_SUITE_P(Net, Pop3Login, testing::ValuesIn(loginCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Pop3Session, ApopRefusalSaysWhy) {
  FakeServer server({"S: +OK ready"});
  MailAccount account = accountFor(server, true);
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  std::string message;
  EXPECT_EQ(test::thrownError([&] { session.ensureLoggedIn(); }, &message), "Refusal");
  EXPECT_EQ(message, "The server offers no APOP time stamp; the password was not sent");
  EXPECT_EQ(server.finish(), "");
}

TEST(Pop3Session, PassRefusalKeepsTheServersLine) {
  FakeServer server({"S: +OK", "C: CAPA", "S> +OK\r\nTOP\r\nUIDL\r\n.\r\n", "C: USER bob", "S: +OK",
                     "C* ", "S: -ERR [AUTH] bad"});
  MailAccount account = accountFor(server);
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  try {
    session.ensureLoggedIn();
    FAIL();
  } catch (const LoginError& error) {
    EXPECT_EQ(error.message, "Log in Error : -ERR [AUTH] bad\r\n");
    EXPECT_EQ(error.response, "-ERR [AUTH] bad\r\n");
  }
  session.close();
  EXPECT_EQ(server.finish(), "");
}

// CAPA before the login: without PIPELINING, USER and PASS wait for their
// answers, and so does every later command ("C=" fails on a command that
// comes early).
const std::vector<std::string> loggedIn = {
    "S: +OK",           "C: CAPA", "S> +OK\r\nTOP\r\nUIDL\r\n.\r\n", "C= USER bob", "S: +OK",
    "C= PASS tanstaaf", "S: +OK"};
// With PIPELINING: USER and PASS in one write.
const std::vector<std::string> loggedInPipelining = {
    "S: +OK", "C: CAPA", "S> +OK\r\nUIDL\r\nPIPELINING\r\n.\r\n", "C: USER bob", "C: PASS tanstaaf",
    "S: +OK", "S: +OK"};

std::vector<std::string> after(std::vector<std::string> head, std::vector<std::string> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Two messages with one UIDL (a server breaking RFC 1939): both are listed,
// neither is downloaded or deleted by it, other messages still are.
TEST(Pop3Session, DuplicateUidlIsListedButNeverActedOn) {
  test::ScratchDir dir;
  FakeServer server(
      after(loggedIn, {"C= UIDL", "S> +OK\r\n1 same\r\n2 same\r\n3 other\r\n.\r\n", "C= STAT",
                       "S: +OK 3 420", "C= LIST", "S> +OK\r\n1 140\r\n2 140\r\n3 140\r\n.\r\n",
                       "C= TOP 1 0", "S> +OK\r\nX-QB-Filename: f5.txt\r\n\r\n.\r\n", "C= TOP 2 0",
                       "S> +OK\r\nX-QB-Filename: f6.txt\r\n\r\n.\r\n", "C= TOP 3 0",
                       "S> +OK\r\nX-QB-Filename: f7.txt\r\n\r\n.\r\n", "C: DELE 3", "S: +OK",
                       "C: QUIT", "S: +OK bye"}));
  MailAccount account = accountFor(server);
  account.fileDirectory = account.mailDirectory = dir.path().string();
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  EXPECT_EQ(store.catalog.list(files, mails, size), 3);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1]->uidl, "same");
  EXPECT_THROW(store.catalog.download(*files[1]), AmbiguousUidl);
  EXPECT_FALSE(std::filesystem::exists(files[1]->fullPath()));
  EXPECT_THROW(store.remove("same", size), AmbiguousUidl);
  EXPECT_TRUE(store.remove("other", size));
  EXPECT_EQ(size, 280u);  // from the listing's sizes: no STAT
  session.disconnect();
  EXPECT_EQ(server.finish(), "");
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> answers;  // after the UIDL command
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class Pop3BadAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Pop3BadAnswers, AreInvalidFormat) {
  std::vector<std::string> script = after(loggedIn, {"C: UIDL"});
  script.insert(script.end(), GetParam().answers.begin(), GetParam().answers.end());
  FakeServer server(script);
  MailAccount account = accountFor(server);
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  uint64_t size = 0;
  EXPECT_THROW(store.remove("a", size), InvalidFormat);
  session.close();
  EXPECT_EQ(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Net, Pop3BadAnswers,
                         testing::Values(AnswerCase{"UidlLineWithoutNumber",
                                                    {"S> +OK\r\nabc def\r\n.\r\n"}},
                                         AnswerCase{"UidlLineWithoutId", {"S> +OK\r\n1\r\n.\r\n"}},
                                         AnswerCase{"StatusNeitherOkNorErr", {"S: OK fine"}},
                                         AnswerCase{"StatWithOneNumber",
                                                    {"S> +OK\r\n1 a\r\n.\r\n", "C: DELE 1",
                                                     "S: +OK", "C: STAT", "S: +OK 1"}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct RecordingObserver : SessionObserver {
  void progress(uint64_t done, uint64_t total) override {
    steps.push_back(std::to_string(done) + "/" + std::to_string(total));
  }
  void progressEnd() override { steps.push_back("end"); }
  std::vector<std::string> steps;
};

class Pop3Transfer : public testing::Test {
 protected:
  MailAccount accountWithDirectories(const FakeServer& server) {
    MailAccount account = accountFor(server);
    account.fileDirectory = dir_.path().string();
    account.mailDirectory = dir_.path().string();
    return account;
  }
  // An ordinary mail as the listing would give it.
  static MailRef<Eml> listedMail(const MailAccount& account, const char* uidl) {
    auto mail = makeMail<Eml>(account.mailDirectory);
    mail->uidl = uidl;
    mail->makeTempFileName();
    return mail;
  }
  test::ScratchDir dir_;
};

// CAPA without PIPELINING: every command waits for the answer before it
// ("C=" fails on a command that comes early).
TEST_F(Pop3Transfer, ListingSortsStoredFilesFromMails) {
  test::CapturingLog log;
  // LIST leaves message 2 out, so the listing asks for it alone.
  FakeServer server(after(
      loggedIn, {"C= UIDL", "S> +OK\r\n1 f1\r\n2 m2\r\n.\r\n", "C= STAT", "S: +OK 2 5000",
                 "C= LIST", "S> +OK\r\n1 700\r\n.\r\n", "C= TOP 1 0",
                 "S> +OK\r\nx-qb-filename: a.txt\r\nX-QB-Filesize: 10\r\nX-QB-Crypt: rc4-56\r\n"
                 "Message-ID: <m1@x>\r\n\r\n.\r\n",
                 "C= TOP 2 0",
                 "S> +OK\r\nSubject: =?UTF-8?B?5pel?=\r\n =?UTF-8?B?5pys?=\r\nFrom: a@b\r\n"
                 "X-Other: X-QB-Filename: no\r\n\r\n.\r\n",
                 "C= LIST 2", "S: +OK 2 1234"}));
  MailAccount account = accountWithDirectories(server);
  RecordingObserver observer;
  test::Pop3Catalog store(account, &observer);
  Pop3Connection& session = store.pop3;
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  EXPECT_EQ(store.catalog.list(files, mails, size), 1);
  session.close();
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(size, 5000u);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->fileName(), "a.txt");
  EXPECT_EQ(files[0]->uidl, "f1");
  EXPECT_EQ(files[0]->size, 10u);
  EXPECT_FALSE(files[0]->encrypted);  // "RC4-56" is compared with its case
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->subject(), "日本");  // folded words join without a blank
  EXPECT_EQ(mails[0]->size, 1234u);
  EXPECT_EQ(observer.steps, (std::vector<std::string>{"1/2", "2/2", "end"}));
  EXPECT_NE(log.fileText().find("1 file(s) and 1 mail(s) found"), std::string::npos);
}

TEST_F(Pop3Transfer, EmptyMailboxSendsNoTop) {
  // A server from before CAPA: no pipelining.
  FakeServer server(after(
      {"S: +OK", "C: CAPA", "S: -ERR what?", "C= USER bob", "S: +OK", "C= PASS tanstaaf", "S: +OK"},
      {"C= UIDL", "S> +OK\r\n.\r\n", "C= STAT", "S: +OK 0 0", "C= LIST", "S> +OK\r\n.\r\n",
       "C: QUIT", "S: +OK"}));
  MailAccount account = accountWithDirectories(server);
  RecordingObserver observer;
  test::Pop3Catalog store(account, &observer);
  Pop3Connection& session = store.pop3;
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 1;
  EXPECT_EQ(store.catalog.list(files, mails, size), 0);
  session.disconnect();
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(observer.steps, std::vector<std::string>{"end"});
}

TEST_F(Pop3Transfer, APipelinedReplyStreamCutMidWindowFailsTheListing) {
  // The server reads each window whole before it answers: a client that
  // waited for an answer in between would never get one.
  const std::string header = "S> +OK\r\nX-QB-Filename: f\r\n\r\n.\r\n";
  FakeServer server(
      after(loggedInPipelining,
            {"C: UIDL", "C: STAT", "C: LIST", "S> +OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n",
             "S: +OK 3 300", "S> +OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n", "C: TOP 1 0",
             "C: TOP 2 0", "C: TOP 3 0", header, "S> +OK\r\nX-QB-Filename: g\r\n", "CLOSE"}),
      FakeServer::Options{.waitLimitMs = 3000});
  MailAccount account = accountWithDirectories(server);
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  EXPECT_THROW(store.catalog.list(files, mails, size), ConnectionClosed);
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(session.isOpen());
}

// One answer too many in a pipelined TOP window (or a header block that
// lacks its end) would give every later mail the headers of the one before:
// `file delete b.txt` would then remove c.txt. The window's last answer is a
// UIDL whose text is known, so the listing fails instead, and nothing is
// deleted.
TEST_F(Pop3Transfer, AShiftedTopWindowFailsTheListingBeforeAnyDelete) {
  const auto top = [](const char* name) {
    return std::string("S> +OK\r\nX-QB-Filename: ") + name + "\r\nX-QB-Filesize: 1\r\n\r\n.\r\n";
  };
  const std::vector<std::string> window = {
      "C: UIDL",      "C: STAT",
      "C: LIST",      "S> +OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n",
      "S: +OK 3 300", "S> +OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n",
      "C: TOP 1 0",   "C: TOP 2 0",
      "C: TOP 3 0",   "C: UIDL 1"};
  struct Case {
    const char* name;
    std::vector<std::string> answers;
  } cases[] = {
      {"AnExtraAnswer", {top("a.txt"), top("a.txt"), top("b.txt"), top("c.txt"), "S: +OK 1 a"}},
      {"AHeaderBlockWithoutItsEnd",
       {"S> +OK\r\nX-QB-Filename: a.txt\r\n\r\n", top("b.txt"), top("c.txt"), "S: +OK 1 a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> script = after(loggedInPipelining, window);
    script.insert(script.end(), c.answers.begin(), c.answers.end());
    script.push_back("HOLD");
    FakeServer server(script, FakeServer::Options{.waitLimitMs = 3000});
    MailAccount account = accountWithDirectories(server);
    test::Pop3Catalog store(account, nullptr);
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    uint64_t size = 0;
    EXPECT_THROW(store.catalog.list(files, mails, size), InvalidFormat) << c.name;
    EXPECT_FALSE(store.pop3.isOpen()) << c.name;
    store.pop3.disconnect();
    EXPECT_EQ(server.finish(), "") << c.name;
    for (const std::string& line : server.received()) {
      EXPECT_FALSE(line.starts_with("DELE") || line.starts_with("QUIT")) << c.name << ": " << line;
    }
  }
}

// A line after DELE's answer that no command asked for would be read as
// QUIT's answer, and the QUIT would commit the deletion while the program
// says it failed: the session ends without QUIT, and says so.
TEST_F(Pop3Transfer, AStrayLineBeforeQuitEndsTheSessionWithoutCommitting) {
  FakeServer server(after(loggedIn, {"C= UIDL", "S> +OK\r\n1 a\r\n2 b\r\n.\r\n", "C= STAT",
                                     "S: +OK 2 200", "C= LIST", "S> +OK\r\n1 100\r\n2 100\r\n.\r\n",
                                     "C= DELE 2", "S> +OK\r\nX-QB-Filename: c.txt\r\n", "HOLD"}),
                    FakeServer::Options{.waitLimitMs = 3000});
  MailAccount account = accountWithDirectories(server);
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  session.list();
  uint64_t size = 0;
  std::string message;
  EXPECT_EQ(test::thrownError([&] { store.remove("b", size); }, &message), "InvalidFormat");
  EXPECT_NE(message.find("did not line up"), std::string::npos) << message;
  EXPECT_FALSE(session.isOpen());
  session.disconnect();
  EXPECT_EQ(server.finish(), "");
  EXPECT_NE(session.takeLostRemovals().find("nothing it deleted is removed"), std::string::npos);
  for (const std::string& line : server.received()) EXPECT_NE(line, "QUIT\r\n");
}

TEST_F(Pop3Transfer, MailIsSavedUnstuffedAndLongLinesKeepTheirDots) {
  // The second fragment of a long line is ".\r\n": data, not the terminator.
  const std::string longLine = std::string(4095, 'a') + ".\r\n";
  FakeServer server(
      after(loggedIn, {"C: UIDL", "S> +OK\r\n1 u1\r\n.\r\n", "C: RETR 1",
                       "S> +OK\r\nSubject: x\r\n\r\n..two dots\r\n" + longLine + ".\r\n"}));
  MailAccount account = accountWithDirectories(server);
  auto mail = listedMail(account, "u1");
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  EXPECT_TRUE(store.catalog.download(*mail));
  session.close();
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(mail->state(), MailState::Downloaded);
  EXPECT_EQ(test::readFileBytes(mail->fullPath()), "Subject: x\r\n\r\n.two dots\r\n" + longLine);
}

TEST_F(Pop3Transfer, ConnectionDroppedDuringRetrFailsTheDownload) {
  FakeServer server(after(loggedIn, {"C: UIDL", "S> +OK\r\n1 u1\r\n.\r\n", "C: RETR 1",
                                     "S> +OK\r\nSubject: x\r\n\r\npart of", "CLOSE"}));
  MailAccount account = accountWithDirectories(server);
  auto mail = listedMail(account, "u1");
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  EXPECT_THROW(store.catalog.download(*mail), ConnectionClosed);
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(mail->state(), MailState::DownloadFailed);
  EXPECT_FALSE(mail->isLocalOpen());
  EXPECT_FALSE(session.isOpen());
}

TEST_F(Pop3Transfer, VanishedUidlIsNoDownload) {
  test::CapturingLog log;
  FakeServer server(after(loggedIn, {"C: UIDL", "S> +OK\r\n1 other\r\n.\r\n"}));
  MailAccount account = accountWithDirectories(server);
  auto mail = listedMail(account, "gone");
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  EXPECT_FALSE(store.catalog.download(*mail));
  session.close();
  EXPECT_EQ(server.finish(), "");
  EXPECT_NE(log.fileText().find("Mail with UIDL gone not found"), std::string::npos);
}

// One stranger's header line that nobody folded is read in part, never an
// error for the listing; the rest of the line is no header of its own.
TEST_F(Pop3Transfer, LongHeaderLinesAreCutNotFatal) {
  test::CapturingLog log;
  const std::string longLine = "Received: " + std::string(5000, 'r') + "X-QB-Filename: no";
  FakeServer server(
      after(loggedIn, {"C= UIDL", "S> +OK\r\n1 f1\r\n2 m2\r\n.\r\n", "C= STAT", "S: +OK 2 9000",
                       "C= LIST", "S> +OK\r\n1 4500\r\n2 4500\r\n.\r\n", "C= TOP 1 0",
                       "S> +OK\r\n" + longLine + "\r\nX-QB-Filename: a.txt\r\n\r\n.\r\n",
                       "C= TOP 2 0", "S> +OK\r\n" + longLine + "\r\nSubject: hi\r\n\r\n.\r\n"}));
  MailAccount account = accountWithDirectories(server);
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  EXPECT_EQ(store.catalog.list(files, mails, size), 1);
  session.close();
  EXPECT_EQ(server.finish(), "");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->fileName(), "a.txt");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->subject(), "hi");
  EXPECT_NE(log.fileText().find("A header line of mail 1 is longer than 4095 bytes"),
            std::string::npos);
}

// What a server can make the client hold is bounded: each limit fails the
// command with a clear error.
TEST_F(Pop3Transfer, AnswersPastTheirLimitsFailTheCommand) {
  std::string uidls = "+OK\r\n";
  for (size_t i = 0; i <= Pop3Connection::maxUidlCount; ++i) uidls += "1 u\r\n";
  std::string header = "+OK\r\nSubject: s\r\n";
  while (header.size() <= maxHeaderBlockBytes) header += " more\r\n";
  struct Case {
    std::vector<std::string> answers;  // after the UIDL command
    const char* message;
  };
  const Case cases[] = {
      {{"S> " + uidls + ".\r\n"}, "The server's UIDL list passes 500000 mails"},
      {{"S> +OK\r\n1 u\r\n.\r\n", "C= STAT", "S: +OK 1 10", "C= LIST", "S> +OK\r\n1 10\r\n.\r\n",
        "C= TOP 1 0", "S> " + header + "\r\n.\r\n"},
       "The header of mail 1 passes 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeServer server(after(loggedIn, after({"C= UIDL"}, c.answers)));
    MailAccount account = accountWithDirectories(server);
    test::Pop3Catalog store(account, nullptr);
    Pop3Connection& session = store.pop3;
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    uint64_t size = 0;
    std::string message;
    EXPECT_EQ(test::thrownError([&] { store.catalog.list(files, mails, size); }, &message),
              "Refusal");
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    session.close();
    EXPECT_EQ(server.finish(), "");
  }
}

struct BodyCase {
  const char* name;
  std::string mail;   // the RETR answer after "+OK", byte-stuffed, without the terminator
  const char* fault;  // in the Refusal's message; "" for a download
  std::string data;
  const char* warning = "";  // in the download's warning
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

// "BOMB" in a case's mail stands for base64 lines of 8 MiB of zeros deflated
// (a few KiB), made once and only by the cases that use it.
std::string withBomb(std::string mail) {
  static const std::string bomb = test::base64Lines(test::zlibOf(std::string(8u << 20, '\0')));
  const size_t at = mail.find("BOMB");
  return at == std::string::npos ? mail : mail.replace(at, 4, bomb);
}

class Pop3StoredBody : public testing::TestWithParam<BodyCase> {};

// A stored file comes back whole or not at all: no partial file stays, the
// message says why.
TEST_P(Pop3StoredBody, IsWholeOrRefused) {
  const BodyCase& c = GetParam();
  test::ScratchDir dir;
  FakeServer server(after(loggedIn, {"C: UIDL", "S> +OK\r\n1 u1\r\n.\r\n", "C: RETR 1",
                                     "S> +OK\r\n" + withBomb(c.mail) + ".\r\n"}));
  MailAccount account = accountFor(server);
  account.fileDirectory = dir.path().string();
  account.MaxDownloadMB = 1;
  auto file = makeMail<MailFile>(account.fileDirectory);
  file->setEncodedFileName("a.txt");
  file->uidl = "u1";
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  std::string message;
  const std::string thrown = test::thrownError([&] { store.catalog.download(*file); }, &message);
  session.close();
  if (*c.fault == '\0') {
    EXPECT_EQ(thrown, "") << message;
    EXPECT_EQ(file->state(), MailState::Downloaded);
    EXPECT_EQ(test::readFileBytes(file->fullPath()), c.data);
    EXPECT_NE(file->downloadWarning.find(c.warning), std::string::npos) << file->downloadWarning;
    EXPECT_EQ(file->downloadWarning.empty(), *c.warning == '\0');
    EXPECT_EQ(server.finish(), "");
  } else {
    EXPECT_EQ(thrown, "DamagedMail");
    EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    EXPECT_EQ(file->state(), MailState::DownloadFailed);
    EXPECT_FALSE(std::filesystem::exists(file->fullPath()));
  }
}

// A transfer cut short is no file, whatever its body held so far.
TEST(Pop3StoredBodyCut, ATransferCutShortLeavesNoFile) {
  test::ScratchDir dir;
  FakeServer server(after(loggedIn, {"C: UIDL", "S> +OK\r\n1 u1\r\n.\r\n", "C: RETR 1",
                                     "S> +OK\r\nX-QB-Filename: a.txt\r\nX-QB-Filesize: 16\r\n\r\n"
                                     "MDEyMzQ1Njc4OWFi\r\n",
                                     "CLOSE"}));
  MailAccount account = accountFor(server);
  account.fileDirectory = dir.path().string();
  auto file = makeMail<MailFile>(account.fileDirectory);
  file->setEncodedFileName("a.txt");
  file->uidl = "u1";
  test::Pop3Catalog store(account, nullptr);
  Pop3Connection& session = store.pop3;
  EXPECT_NE(test::thrownError([&] { store.catalog.download(*file); }), "");
  session.close();
  EXPECT_EQ(file->state(), MailState::DownloadFailed);
  EXPECT_FALSE(std::filesystem::exists(file->fullPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Net, Pop3StoredBody,
    testing::Values(
        // The Windows writer's file that shrank while it was sent: kept,
        // with a warning.
        BodyCase{"ShorterThanDeclared",
                 "X-QB-Filename: a.txt\r\nX-QB-Filesize: 16\r\n\r\nMDEyMzQ1Njc4OWFi\r\n", "",
                 "0123456789ab", "declares 16 bytes (X-QB-Filesize) but holds 12"},
        BodyCase{"NoBody",
                 "X-QB-Filename: a.txt\r\nX-QB-Filesize: 5\r\nContent-Type: multipart/mixed;\r\n"
                 " boundary=\"B1\"\r\n\r\n--B2\r\n\r\naGVsbG8=\r\n",
                 "holds no file part", ""},
        BodyCase{"BombPastTheDeclaredSize",
                 "X-QB-Filename: a.txt\r\nX-QB-Filesize: 10\r\nX-QB-Compress: zlib\r\n\r\nBOMB\r\n",
                 "passes both the 10 bytes it declares (X-QB-Filesize) and the limit of 1 MiB", ""},
        BodyCase{"BombPastTheCeiling",
                 "X-QB-Filename: a.txt\r\nX-QB-Compress: zlib\r\n\r\nBOMB\r\n",
                 "passes the limit of 1 MiB", ""},
        // The rest of a long Subject line looks like X-QB-Crypt: no header.
        BodyCase{"LongHeaderLine",
                 "Subject: " + std::string(4087, 's') +
                     "X-QB-Crypt: RC4-56\r\nX-QB-Filename: a.txt\r\nX-QB-Filesize: 5\r\n\r\n"
                     "aGVsbG8=\r\n",
                 "", "hello"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
