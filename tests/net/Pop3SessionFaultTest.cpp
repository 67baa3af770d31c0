// The POP3 session against scripted servers, for answers a real server does
// not give.
#include <gtest/gtest.h>

#include <functional>

#include "folder/FolderDocument.h"
#include "net/Errors.h"
#include "net/NetTestSupport.h"
#include "net/Pop3Connection.h"
#include "net/SessionObserver.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::FakeServer;

FolderDocument accountFor(const FakeServer& server, bool apop = false) {
  FolderDocument account;
  account.POP3Server = "127.0.0.1";
  account.POP3Port = static_cast<uint16_t>(server.port());
  account.UserName = "bob";
  account.Password = "tanstaaf";
  account.APOP = apop;
  return account;
}

struct LoginCase {
  const char* name;
  bool apop;
  std::vector<std::string> script;
  const char* error;   // the class thrown, "" for a login
  const char* logged;  // a text the log must hold, or ""
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class Pop3Login : public testing::TestWithParam<LoginCase> {};

TEST_P(Pop3Login, FollowsTheServersAnswers) {
  const LoginCase& c = GetParam();
  test::CapturingLog log;
  FakeServer server(c.script);
  FolderDocument account = accountFor(server, c.apop);
  Pop3Connection session(account, nullptr, nullptr);
  test::expectLoginOutcome(session, server, log, c.error, c.logged, "tanstaaf");
}

const LoginCase loginCases[] = {
    {"UserAndPass",
     false,
     {"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS tanstaaf", "S: +OK welcome"},
     "",
     "Command : PASS {password}"},
    {"ApopWithTimeStamp",
     true,
     {"S: +OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>",
      "C: APOP bob c4c9334bac560ecc979e58001b3e22fb", "S: +OK maildrop has 1 message"},
     "",
     "Command : APOP bob {digest}"},
    {"ApopWithoutTimeStamp",
     true,
     {"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS tanstaaf", "S: +OK"},
     "",
     "APOP cannot be used.  Perform normal log in"},
    {"ApopRefusedHasNoFallBack",
     true,
     {"S: +OK <1.2@host>", "C* ", "S: -ERR permission denied"},
     "ProtocolError",
     ""},
    {"PassRefused",
     false,
     {"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS tanstaaf",
      "S: -ERR [AUTH] Authentication failed."},
     "LoginError",
     ""},
    {"UserRefused",
     false,
     {"S: +OK ready", "C: USER bob", "S: -ERR no such user"},
     "ProtocolError",
     ""},
    {"GreetingNeitherOkNorErr", false, {"S: * OK IMAP4rev1 ready"}, "InvalidFormat", ""},
    {"GreetingErr", false, {"S: -ERR too busy"}, "ProtocolError", ""},
    {"GreetingLongerThanALine", false, {"S: +OK " + std::string(5000, 'g')}, "InvalidFormat", ""},
};

INSTANTIATE_TEST_SUITE_P(Net, Pop3Login, testing::ValuesIn(loginCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pop3Session, PassRefusalKeepsTheServersLine) {
  FakeServer server({"S: +OK", "C: USER bob", "S: +OK", "C* ", "S: -ERR [AUTH] bad"});
  FolderDocument account = accountFor(server);
  Pop3Connection session(account, nullptr, nullptr);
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

const std::vector<std::string> loggedIn = {"S: +OK", "C: USER bob", "S: +OK", "C: PASS tanstaaf",
                                           "S: +OK"};

std::vector<std::string> after(std::vector<std::string> head, std::vector<std::string> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(Pop3Session, DeleteByUidlUsesTheFirstOfTwoEqualUidls) {
  test::CapturingLog log;
  FakeServer server(
      after(loggedIn, {"C: UIDL", "S> +OK\r\n1 same\r\n2 same\r\n3 other\r\n.\r\n", "C: DELE 1",
                       "S: +OK", "C: STAT", "S: +OK 2 420", "C: QUIT", "S: +OK bye"}));
  FolderDocument account = accountFor(server);
  Pop3Connection session(account, nullptr, nullptr);
  uint64_t size = 0;
  EXPECT_TRUE(session.deleteByUidl("same", size));
  EXPECT_EQ(size, 420u);
  EXPECT_EQ(session.uidlList().size(), 2u);
  // Gone from this connection's list: no second DELE.
  EXPECT_FALSE(session.deleteByUidl("nowhere", size));
  session.disconnect();
  EXPECT_EQ(server.finish(), "");
  EXPECT_NE(log.fileText().find("Mail with UIDL nowhere not found"), std::string::npos);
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
  FolderDocument account = accountFor(server);
  Pop3Connection session(account, nullptr, nullptr);
  uint64_t size = 0;
  EXPECT_THROW(session.deleteByUidl("a", size), InvalidFormat);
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
                         [](const auto& info) { return std::string(info.param.name); });

struct RecordingObserver : SessionObserver {
  void progress(uint64_t done, uint64_t total) override {
    steps.push_back(std::to_string(done) + "/" + std::to_string(total));
  }
  void progressEnd() override { steps.push_back("end"); }
  std::vector<std::string> steps;
};

class Pop3Transfer : public testing::Test {
 protected:
  FolderDocument accountWithDirectories(const FakeServer& server) {
    FolderDocument account = accountFor(server);
    account.fileDirectory = dir_.path().string();
    account.mailDirectory = dir_.path().string();
    return account;
  }
  // An ordinary mail as the listing would give it.
  static MailRef<Eml> listedMail(const FolderDocument& account, const char* uidl) {
    auto mail = makeMail<Eml>(account.mailDirectory);
    mail->uidl = uidl;
    mail->makeTempFileName();
    return mail;
  }
  test::ScratchDir dir_;
};

// CAPA without PIPELINING: every command waits for the answer before it
// ("C=" fails on a command that comes early).
const std::vector<std::string> noPipelining = {"C= CAPA", "S> +OK\r\nTOP\r\nUIDL\r\n.\r\n"};

TEST_F(Pop3Transfer, ListingSortsStoredFilesFromMails) {
  test::CapturingLog log;
  // LIST leaves message 2 out, so the listing asks for it alone.
  FakeServer server(
      after(after(loggedIn, noPipelining),
            {"C= UIDL", "S> +OK\r\n1 f1\r\n2 m2\r\n.\r\n", "C= STAT", "S: +OK 2 5000", "C= LIST",
             "S> +OK\r\n1 700\r\n.\r\n", "C= TOP 1 0",
             "S> +OK\r\nx-qb-filename: a.txt\r\nX-QB-Filesize: 10\r\nX-QB-Crypt: rc4-56\r\n"
             "Message-ID: <m1@x>\r\n\r\n.\r\n",
             "C= TOP 2 0",
             "S> +OK\r\nSubject: =?UTF-8?B?5pel?=\r\n =?UTF-8?B?5pys?=\r\nFrom: a@b\r\n"
             "X-Other: X-QB-Filename: no\r\n\r\n.\r\n",
             "C= LIST 2", "S: +OK 2 1234"}));
  FolderDocument account = accountWithDirectories(server);
  RecordingObserver observer;
  Pop3Connection session(account, nullptr, &observer);
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  EXPECT_EQ(session.getFileList(files, mails, size), 1);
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
  FakeServer server(
      after(loggedIn, {"C: CAPA", "S: -ERR what?", "C= UIDL", "S> +OK\r\n.\r\n", "C= STAT",
                       "S: +OK 0 0", "C= LIST", "S> +OK\r\n.\r\n", "C: QUIT", "S: +OK"}));
  FolderDocument account = accountWithDirectories(server);
  RecordingObserver observer;
  Pop3Connection session(account, nullptr, &observer);
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 1;
  EXPECT_EQ(session.getFileList(files, mails, size), 0);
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
      after(loggedIn, {"C: CAPA", "S> +OK\r\nUIDL\r\nPIPELINING\r\n.\r\n", "C: UIDL", "C: STAT",
                       "C: LIST", "S> +OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n", "S: +OK 3 300",
                       "S> +OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n", "C: TOP 1 0", "C: TOP 2 0",
                       "C: TOP 3 0", header, "S> +OK\r\nX-QB-Filename: g\r\n", "CLOSE"}),
      FakeServer::Options{.waitLimitMs = 3000});
  FolderDocument account = accountWithDirectories(server);
  Pop3Connection session(account, nullptr, nullptr);
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t size = 0;
  EXPECT_THROW(session.getFileList(files, mails, size), ConnectionClosed);
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(session.isOpen());
}

TEST_F(Pop3Transfer, MailIsSavedUnstuffedAndLongLinesKeepTheirDots) {
  // The second fragment of a long line is ".\r\n": data, not the terminator.
  const std::string longLine = std::string(4095, 'a') + ".\r\n";
  FakeServer server(
      after(loggedIn, {"C: UIDL", "S> +OK\r\n1 u1\r\n.\r\n", "C: RETR 1",
                       "S> +OK\r\nSubject: x\r\n\r\n..two dots\r\n" + longLine + ".\r\n"}));
  FolderDocument account = accountWithDirectories(server);
  auto mail = listedMail(account, "u1");
  Pop3Connection session(account, nullptr, nullptr);
  EXPECT_TRUE(session.download(*mail));
  session.close();
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(mail->state(), MailState::Downloaded);
  EXPECT_EQ(test::readFileBytes(mail->fullPath()), "Subject: x\r\n\r\n.two dots\r\n" + longLine);
}

TEST_F(Pop3Transfer, ConnectionDroppedDuringRetrFailsTheDownload) {
  FakeServer server(after(loggedIn, {"C: UIDL", "S> +OK\r\n1 u1\r\n.\r\n", "C: RETR 1",
                                     "S> +OK\r\nSubject: x\r\n\r\npart of", "CLOSE"}));
  FolderDocument account = accountWithDirectories(server);
  auto mail = listedMail(account, "u1");
  Pop3Connection session(account, nullptr, nullptr);
  EXPECT_THROW(session.download(*mail), ConnectionClosed);
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(mail->state(), MailState::DownloadFailed);
  EXPECT_FALSE(mail->isLocalOpen());
  EXPECT_FALSE(session.isOpen());
}

TEST_F(Pop3Transfer, VanishedUidlIsNoDownload) {
  test::CapturingLog log;
  FakeServer server(after(loggedIn, {"C: UIDL", "S> +OK\r\n1 other\r\n.\r\n"}));
  FolderDocument account = accountWithDirectories(server);
  auto mail = listedMail(account, "gone");
  Pop3Connection session(account, nullptr, nullptr);
  EXPECT_FALSE(session.download(*mail));
  session.close();
  EXPECT_EQ(server.finish(), "");
  EXPECT_NE(log.fileText().find("Mail with UIDL gone not found"), std::string::npos);
}

}  // namespace
}  // namespace qb
