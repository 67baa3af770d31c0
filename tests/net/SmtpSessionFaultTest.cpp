// The SMTP session against scripted servers, for answers a real server does
// not give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "mail/Converter.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/NetTestSupport.h"
#include "net/SmtpConnection.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::FakeServer;

struct Flags {
  bool ssl = false;
  bool auth = false;
};

FolderDocument accountFor(int port, Flags flags) {
  FolderDocument account;
  account.SMTPServer = "localhost";
  account.SMTPPort = static_cast<uint16_t>(port);
  account.UserName = "bob";
  account.Password = "tanstaaf";
  account.SMTPSSL = flags.ssl;
  account.SMTPauth = flags.auth;
  return account;
}

struct SmtpCase {
  const char* name;
  Flags flags;
  std::vector<std::string> script;
  const char* error;  // the class thrown, "" for a login
  const char* logged;
};

void PrintTo(const SmtpCase& c, std::ostream* out) { *out << c.name; }

class SmtpLogin : public testing::TestWithParam<SmtpCase> {
 protected:
  test::EnvironmentGuard trust_{"SSL_CERT_FILE", FakeServer::caFile()};
};

TEST_P(SmtpLogin, FollowsTheServersAnswers) {
  const SmtpCase& c = GetParam();
  test::CapturingLog log;
  FakeServer server(c.script);
  FolderDocument account = accountFor(server.port(), c.flags);
  SmtpConnection session(account, nullptr, nullptr, "testhost");
  test::expectLoginOutcome(session, server, log, c.error, c.logged, "tanstaaf");
}

const std::string user64 = base64EncodeString("bob");
const std::string pass64 = base64EncodeString("tanstaaf");
const std::string plain64 = base64EncodeString(std::string("bob\0bob\0tanstaaf", 16));

const SmtpCase smtpCases[] = {
    {"ReplyCodeWithoutSeparator",
     {},
     {"S: 220 ready", "C: EHLO testhost", "S: 250"},
     "InvalidFormat",
     "Invalid SMTP response format : 250"},
    {"ReplyCodeFollowedByLetter",
     {},
     {"S: 220x ready"},
     "InvalidFormat",
     "Invalid SMTP response format"},
    {"GreetingOtherThan220",
     {},
     {"S: 554 go away"},
     "ProtocolError",
     "Response code 554 ( 220 expected )"},
    {"EhloRefused",
     {},
     {"S: 220 ready", "C: EHLO testhost", "S: 502 no"},
     "ProtocolError",
     "Response code 502 ( 250 expected )"},
    {"StartTlsMissingWithSsl",
     {.ssl = true, .auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-here", "S: 250 AUTH PLAIN LOGIN"},
     "SSLError",
     "SMTP server doesn't support SSL/TLS"},
    {"PlainLinesInjectedBehindTheStartTlsReply",
     {.ssl = true, .auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-here", "S: 250 STARTTLS", "C: STARTTLS",
      "S> 220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n", "TLS", "C: EHLO testhost",
      "S: 250 secure"},
     "",
     "SMTP server doesn't support SMTP auth"},
    {"CramMd5FirstThenLogin",
     {.auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-here", "S: 250 AUTH PLAIN LOGIN CRAM-MD5",
      "C: AUTH CRAM-MD5", "S: 504 not now", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: " + user64,
      "S: 334 UGFzc3dvcmQ6", "C: " + pass64, "S: 235 ok"},
     "",
     "Perform SMTP auth with LOGIN"},
    {"RefusedCredentialsEndTheAttempts",
     {.auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-AUTH=LOGIN PLAIN", "S: 250 SIZE 100",
      "C: AUTH LOGIN", "S: 504 no", "C: AUTH PLAIN", "S: 334 ", "C: " + plain64,
      "S: 535 bad credentials"},
     "",
     "Failed to log in with SMTP auth"},
    {"AuthWithoutKnownMechanism",
     {.auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250 AUTH GSSAPI"},
     "",
     "Skip SMTP auth"},
};

INSTANTIATE_TEST_SUITE_P(Net, SmtpLogin, testing::ValuesIn(smtpCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SmtpSession, PopBeforeSmtpWithAWrongPasswordNeverReachesSmtp) {
  FakeServer pop3({"S: +OK", "C: USER bob", "S: +OK", "C* ", "S: -ERR [AUTH] failed"});
  FakeServer smtp({"S: 220 ready"}, {.waitLimitMs = 300});
  FolderDocument account = accountFor(smtp.port(), {});
  account.POPbeforeSMTP = true;
  account.POP3Server = "127.0.0.1";
  account.POP3Port = static_cast<uint16_t>(pop3.port());
  SmtpConnection session(account, nullptr, nullptr, "testhost");
  EXPECT_THROW(session.ensureLoggedIn(), LoginError);
  EXPECT_EQ(pop3.finish(), "");
  EXPECT_EQ(smtp.finish(), "no client connected");
}

TEST(SmtpSession, ALocalReadFailureAfterDataClosesWithoutTheEndOfDataLine) {
  FakeServer smtp({"S: 220 ready", "C: EHLO testhost", "S: 250 ok", "C* ", "S: 250 ok", "C* ",
                   "S: 250 ok", "C: DATA", "S: 354 go ahead", "HOLD"});
  SmtpConnection session(accountFor(smtp.port(), {}), nullptr, nullptr, "testhost");
  test::ScratchDir work;
  // The local copy is a directory: it opens, and its first read fails.
  auto file = makeMail<MailFile>(work.path().string(), "doc.txt");
  file->deleteLocalOnRelease = false;
  std::filesystem::create_directory(file->fullPath());
  uiEnglish = true;
  test::CapturingLog log;
  EXPECT_THROW(session.upload(*file), SystemError);
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(smtp.finish(), "");
  const std::vector<std::string> lines = smtp.received();
  // The mail had begun, and the server never saw it end: a cut-short mail
  // must not be delivered.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DATA\r\n"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), ".\r\n"), lines.end());
  EXPECT_NE(log.fileText().find("Failed to read"), std::string::npos);
}

}  // namespace
}  // namespace qb
