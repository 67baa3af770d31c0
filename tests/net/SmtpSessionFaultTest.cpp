// The SMTP session against scripted servers, for answers a real server does
// not give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "core/Language.h"
#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "mail/Converter.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/NetTestSupport.h"
#include "net/SmtpConnection.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::FakeServer;

// Both flags default to off, so a case names just the ones it turns on, and `{}` means a plain
// session without SMTP auth.
struct Flags {
  bool ssl = false;
  bool auth = false;
};

// The port comes from a running FakeServer, so the server has to exist before the account does.
// User name and password must stay in step with `user64`, `pass64` and `plain64`, which the
// scripts expect from the client.
MailAccount accountFor(int port, Flags flags) {
  MailAccount account;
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
  // Steps in the order the server takes them: "S: " sends a line, "C: " expects one, "S> " sends
  // the bytes as written with no line end added, and "TLS" starts the handshake.
  std::vector<std::string> script;
  const char* error;  // the class thrown, "" for a login
  // Needed beside `error`, because a session whose SMTP auth is skipped or refused still counts as
  // logged in; the logged text tells those cases apart.
  const char* logged;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const SmtpCase& c, std::ostream* out) { *out << c.name; }

class SmtpLogin : public testing::TestWithParam<SmtpCase> {
 protected:
  // OpenSSL takes its CA file from this variable. As a fixture member the guard is in place before
  // the test body opens a session, so the fake server's certificate can pass in the case that goes
  // through TLS.
  test::EnvironmentGuard trust_{"SSL_CERT_FILE", FakeServer::caFile()};
};

TEST_P(SmtpLogin, FollowsTheServersAnswers) {
  const SmtpCase& c = GetParam();
  test::CapturingLog log;
  FakeServer server(c.script);
  MailAccount account = accountFor(server.port(), c.flags);
  SmtpConnection session(account, nullptr, nullptr, "testhost");
  test::expectLoginOutcome(session, server, log, c.error, c.logged, "tanstaaf");
}

const std::string user64 = base64EncodeString("bob");
const std::string pass64 = base64EncodeString("tanstaaf");
// The explicit length is needed because the text holds NUL bytes: 3 + 1 + 3 + 1 + 8 = 16. Without
// it the string would end at the first NUL, as "bob".
const std::string plain64 = base64EncodeString(std::string("bob\0bob\0tanstaaf", 16));

// In the injection case one write carries the STARTTLS answer and two more plain lines. If those
// were kept and read as the reply to the second EHLO, AUTH PLAIN would seem to be offered; the
// expected log text shows that the reply used is "250 secure", from inside TLS. The auth cases
// show how attempts go on: after 504 the next mechanism is tried (CRAM-MD5, then LOGIN, then
// PLAIN), while 535 means the credentials are bad and ends the attempts.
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

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Net, SmtpLogin, testing::ValuesIn(smtpCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SmtpSession, PopBeforeSmtpWithAWrongPasswordNeverReachesSmtp) {
  // CAPA is refused, so the client has to go on with USER without a capability list. The line
  // after USER is accepted whatever it holds.
  FakeServer pop3({"S: +OK", "C: CAPA", "S: -ERR unknown command", "C: USER bob", "S: +OK", "C* ",
                   "S: -ERR [AUTH] failed"});
  // Nobody should connect here, so the limit is short: the server would otherwise hold up the test
  // while it waits for a client.
  FakeServer smtp({"S: 220 ready"}, {.waitLimitMs = 300});
  MailAccount account = accountFor(smtp.port(), {});
  account.POPbeforeSMTP = true;
  account.POP3Server = "127.0.0.1";
  account.POP3Port = static_cast<uint16_t>(pop3.port());
  SmtpConnection session(account, nullptr, nullptr, "testhost");
  EXPECT_THROW(session.ensureLoggedIn(), LoginError);
  EXPECT_EQ(pop3.finish(), "");
  EXPECT_EQ(smtp.finish(), "no client connected");
}

// One upload against a scripted server, after its greeting and EHLO.
struct TransactionCase {
  const char* name;
  std::vector<std::string> ehlo;  // the EHLO reply's lines
  // What follows the EHLO reply. The test adds the QUIT exchange itself unless the last step is
  // "HOLD", so a row must not list it.
  std::vector<std::string> steps;
  const char* error;        // the class thrown, "" for an upload
  bool declaresSize;        // MAIL FROM carries SIZE=
  bool attachment = false;  // with encryption
  bool compress = false;    // of random bytes, unless compressible
  // Chooses the file's bytes even when `compress` is off. Either way the file has 4000 bytes, well
  // over the limit of 1000 that some rows announce.
  bool compressible = true;
  bool sealed = false;  // AES-256-GCM instead of RC4 (with the attachment form)
};

void PrintTo(const TransactionCase& c, std::ostream* out) { *out << c.name; }

class SmtpTransaction : public testing::TestWithParam<TransactionCase> {};

// Joins greeting, EHLO reply and steps into one script, uploads a file of 4000 bytes, and then
// compares the size declared in MAIL FROM with the bytes the server received.
TEST_P(SmtpTransaction, FollowsTheServersOffer) {
  const TransactionCase& c = GetParam();
  // With empty `steps` the script is just greeting, EHLO, its reply and QUIT. A client that sent
  // MAIL FROM in spite of the announced limit would thus meet a step that expects QUIT.
  std::vector<std::string> script = {"S: 220 ready", "C: EHLO testhost"};
  script.insert(script.end(), c.ehlo.begin(), c.ehlo.end());
  script.insert(script.end(), c.steps.begin(), c.steps.end());
  // A mail cut off leaves no connection to say QUIT on.
  if (c.steps.empty() || c.steps.back() != "HOLD")
    script.insert(script.end(), {"C: QUIT", "S: 221 bye"});
  FakeServer server(script, {.waitLimitMs = 3000});
  test::ScratchDir dir;
  MailAccount account = accountFor(server.port(), {});
  account.MailAddress = "a@b";
  account.SendAsAttachment = c.attachment;
  account.EncryptFile = c.attachment;
  account.EncryptionMethod = c.sealed ? CryptMethod::Aes256Gcm : CryptMethod::Rc4;
  account.CompressFile = c.compress;
  account.PassPhrase = "key";
  // Compressible: the first block shrinks, the whole stays larger than 1000 bytes.
  test::writeFileBytes(dir / "f.bin", c.compressible
                                          ? std::string(1000, 'f') + test::randomBytes(3000, 2)
                                          : test::randomBytes(4000, 1));
  auto file = makeMail<MailFile>(dir.path().string(), "f.bin");
  SmtpConnection session(account, nullptr, nullptr, "testhost");
  std::string message;
  EXPECT_EQ(
      test::thrownError(
          [&] {
            session.send(storedFileMail(*file, StoredFileSettings::fromAccount(session.account())));
          },
          &message),
      c.error)
      << message;
  // A refusal of ours names the server's limit.
  if (std::string(c.error) == "MailTooLarge") {
    // The blanks on both sides keep the number from matching inside a longer one, such as 10000.
    EXPECT_NE(message.find(" 1000 "), std::string::npos) << message;
  }
  // Must come before finish(), as the script still waits for the QUIT that this sends.
  session.disconnect();
  EXPECT_EQ(server.finish(), "");

  // A declared size is the size of what came (CR LF pairs counted, the
  // end-of-data line not: RFC 1870).
  const std::vector<std::string> lines = server.received();
  // Received lines keep their CR LF, so the search is for the whole command line and not for a
  // mail line that merely contains the word.
  const auto data = std::find(lines.begin(), lines.end(), "DATA\r\n");
  const auto end = std::find(lines.begin(), lines.end(), ".\r\n");
  if (std::string(c.error) == "MailTooLarge") {
    EXPECT_EQ(end, lines.end());  // never delivered
  }
  const size_t at = lines.size() > 1 ? lines[1].find(" SIZE=") : std::string::npos;
  EXPECT_EQ(at != std::string::npos, c.declaresSize);
  if (at != std::string::npos && end != lines.end()) {
    size_t size = 0;
    // Starts behind DATA and stops before the lone dot. Two lines "ab" and an empty one would
    // count 4 + 2 = 6, since each carries its CR LF.
    for (auto line = data + 1; line != end; ++line) size += line->size();
    // " SIZE=" has 6 characters, so `at + 6` is the first digit. Comparing up to the line end also
    // shows that nothing follows the number.
    EXPECT_EQ(lines[1].substr(at + 6), std::to_string(size) + "\r\n");
  }
}

const std::string mailFrom = "C* ";  // MAIL FROM:<a@b> with its SIZE=, checked above

// The closing booleans are positional: declaresSize, attachment, compress, compressible, sealed. A
// bare SIZE sets no limit but still asks for the declaration, and the lower-case "size" rows show
// that the keyword's case does not matter. A compressed mail goes out without a declared size, so
// a limit of 1000 can stop it only while the data is flowing. In the pipelined refusal all three
// replies have to be read, or the later QUIT would be paired with a leftover one.
const TransactionCase transactionCases[] = {
    {"OverTheAnnouncedLimitNothingIsSent",
     {"S: 250-here", "S: 250-SIZE 1000", "S: 250 PIPELINING"},
     {},
     "MailTooLarge",
     false},
    {"OneByOneWithTheSizeDeclared",
     {"S: 250-here", "S: 250 SIZE"},
     {mailFrom, "S: 250 ok", "C= RCPT TO:<a@b>", "S: 250 ok", "C= DATA", "S: 354 go", "DATA",
      "S: 250 queued"},
     "",
     true},
    {"AttachmentFormSizedExactly",
     {"S: 250-here", "S: 250 size 100000"},
     {mailFrom, "S: 250 ok", "C= RCPT TO:<a@b>", "S: 250 ok", "C= DATA", "S: 354 go", "DATA",
      "S: 250 queued"},
     "",
     true,
     true},
    {"SealedAttachmentSizedExactly",
     {"S: 250-here", "S: 250 size 100000"},
     {mailFrom, "S: 250 ok", "C= RCPT TO:<a@b>", "S: 250 ok", "C= DATA", "S: 354 go", "DATA",
      "S: 250 queued"},
     "",
     true,
     true,
     false,
     true,
     true},
    {"IncompressibleSentPlainIsSized",
     {"S: 250-here", "S: 250 SIZE 100000"},
     {mailFrom, "S: 250 ok", "C= RCPT TO:<a@b>", "S: 250 ok", "C= DATA", "S: 354 go", "DATA",
      "S: 250 queued"},
     "",
     true,
     false,
     true,
     false},
    {"CompressedHasNoSizeBeforehand",
     {"S: 250-here", "S: 250 SIZE 100000"},
     {mailFrom, "S: 250 ok", "C= RCPT TO:<a@b>", "S: 250 ok", "C= DATA", "S: 354 go", "DATA",
      "S: 250 queued"},
     "",
     false,
     false,
     true},
    {"CompressedCutOffPastTheLimit",
     {"S: 250-here", "S: 250 SIZE 1000"},
     {mailFrom, "S: 250 ok", "C= RCPT TO:<a@b>", "S: 250 ok", "C= DATA", "S: 354 go", "HOLD"},
     "MailTooLarge",
     false,
     false,
     true},
    {"PipelinedMailRcptData",
     // All three are read before any answer: a client that waited would hang.
     {"S: 250-here", "S: 250 PIPELINING"},
     {"C: MAIL FROM:<a@b>", "C: RCPT TO:<a@b>", "C: DATA", "S: 250 ok", "S: 250 ok", "S: 354 go",
      "DATA", "S: 250 queued"},
     "",
     false},
    {"PipelinedRefusalReadsEveryReply",
     {"S: 250-here", "S: 250 PIPELINING"},
     {"C: MAIL FROM:<a@b>", "C: RCPT TO:<a@b>", "C: DATA", "S: 250 ok", "S: 550 no such user",
      "S: 554 no valid recipients"},
     "ProtocolError",
     false},
};

INSTANTIATE_TEST_SUITE_P(Net, SmtpTransaction, testing::ValuesIn(transactionCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SmtpSession, ALocalReadFailureAfterDataClosesWithoutTheEndOfDataLine) {
  // MAIL and RCPT are accepted with any text, because this test is about what happens after the
  // 354. HOLD then keeps the server listening, so that a closing dot would be seen if it came.
  FakeServer smtp({"S: 220 ready", "C: EHLO testhost", "S: 250 ok", "C* ", "S: 250 ok", "C* ",
                   "S: 250 ok", "C: DATA", "S: 354 go ahead", "HOLD"});
  SmtpConnection session(accountFor(smtp.port(), {}), nullptr, nullptr, "testhost");
  test::ScratchDir work;
  // The local copy is a directory: it opens, and its first read fails.
  auto file = makeMail<MailFile>(work.path().string(), "doc.txt");
  file->deleteLocalOnRelease = false;
  // On Linux a directory can be opened for reading, but read() on it fails with EISDIR. That
  // places the error after DATA has been accepted and not before the transaction starts.
  std::filesystem::create_directory(file->fullPath());
  // The log text looked for at the end is the English one, so the language is fixed before the
  // send.
  uiEnglish = true;
  test::CapturingLog log;
  EXPECT_THROW(
      session.send(storedFileMail(*file, StoredFileSettings::fromAccount(session.account()))),
      SystemError);
  // Closing is the one way left to abandon the mail: after the 354 the server takes whatever comes
  // as mail text until the lone dot, a QUIT included.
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
