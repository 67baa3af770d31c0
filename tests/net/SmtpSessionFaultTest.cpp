// The SMTP session against scripted servers, for answers a real server does
// not give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "folder/FolderDocument.h"
#include "mail/Converter.h"
#include "net/Errors.h"
#include "net/SmtpConnection.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"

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

enum class Outcome { LoggedIn, InvalidFormat, ProtocolError, SslError };

struct SmtpCase {
  const char* name;
  Flags flags;
  std::vector<std::string> script;
  Outcome outcome;
  const char* logged;
};

void PrintTo(const SmtpCase& c, std::ostream* out) { *out << c.name; }

class SmtpLogin : public testing::TestWithParam<SmtpCase> {
 protected:
  void SetUp() override { setenv("SSL_CERT_FILE", FakeServer::caFile().c_str(), 1); }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

TEST_P(SmtpLogin, FollowsTheServersAnswers) {
  const SmtpCase& c = GetParam();
  test::CapturingLog log;
  FakeServer server(c.script);
  FolderDocument account = accountFor(server.port(), c.flags);
  SmtpConnection session(account, nullptr, nullptr, "testhost");
  Outcome outcome = Outcome::LoggedIn;
  std::string message;
  try {
    session.ensureLoggedIn();
  } catch (const SSLError& error) {
    outcome = Outcome::SslError;
    message = error.message;
  } catch (const ProtocolError& error) {
    outcome = Outcome::ProtocolError;
    message = error.message;
  } catch (const InvalidFormat& error) {
    outcome = Outcome::InvalidFormat;
    message = error.message;
  }
  EXPECT_EQ(outcome, c.outcome) << message;
  EXPECT_FALSE(outcome != Outcome::LoggedIn && session.isLoggedIn());
  session.close();
  EXPECT_EQ(server.finish(), "");
  EXPECT_NE(log.fileText().find(c.logged), std::string::npos) << log.fileText();
  EXPECT_EQ(log.fileText().find("tanstaaf"), std::string::npos);
}

const std::string user64 = base64EncodeString("bob");
const std::string pass64 = base64EncodeString("tanstaaf");
const std::string plain64 = base64EncodeString(std::string("bob\0bob\0tanstaaf", 16));

const SmtpCase smtpCases[] = {
    {"ReplyCodeWithoutSeparator",
     {},
     {"S: 220 ready", "C: EHLO testhost", "S: 250"},
     Outcome::InvalidFormat,
     "Invalid SMTP response format : 250"},
    {"ReplyCodeFollowedByLetter",
     {},
     {"S: 220x ready"},
     Outcome::InvalidFormat,
     "Invalid SMTP response format"},
    {"GreetingOtherThan220",
     {},
     {"S: 554 go away"},
     Outcome::ProtocolError,
     "Response code 554 ( 220 expected )"},
    {"EhloRefused",
     {},
     {"S: 220 ready", "C: EHLO testhost", "S: 502 no"},
     Outcome::ProtocolError,
     "Response code 502 ( 250 expected )"},
    {"StartTlsMissingWithSsl",
     {.ssl = true, .auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-here", "S: 250 AUTH PLAIN LOGIN"},
     Outcome::SslError,
     "SMTP server doesn't support SSL/TLS"},
    {"PlainLinesInjectedBehindTheStartTlsReply",
     {.ssl = true, .auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-here", "S: 250 STARTTLS", "C: STARTTLS",
      "S> 220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n", "TLS", "C: EHLO testhost",
      "S: 250 secure"},
     Outcome::LoggedIn,
     "SMTP server doesn't support SMTP auth"},
    {"CramMd5FirstThenLogin",
     {.auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-here", "S: 250 AUTH PLAIN LOGIN CRAM-MD5",
      "C: AUTH CRAM-MD5", "S: 504 not now", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: " + user64,
      "S: 334 UGFzc3dvcmQ6", "C: " + pass64, "S: 235 ok"},
     Outcome::LoggedIn,
     "Perform SMTP auth with LOGIN"},
    {"RefusedCredentialsEndTheAttempts",
     {.auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250-AUTH=LOGIN PLAIN", "S: 250 SIZE 100",
      "C: AUTH LOGIN", "S: 504 no", "C: AUTH PLAIN", "S: 334 ", "C: " + plain64,
      "S: 535 bad credentials"},
     Outcome::LoggedIn,
     "Failed to log in with SMTP auth"},
    {"AuthWithoutKnownMechanism",
     {.auth = true},
     {"S: 220 ready", "C: EHLO testhost", "S: 250 AUTH GSSAPI"},
     Outcome::LoggedIn,
     "Skip SMTP auth"},
};

INSTANTIATE_TEST_SUITE_P(Net, SmtpLogin, testing::ValuesIn(smtpCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace qb
