// The test run's Dovecot and Postfix, as a test sees them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qb {
struct MailAccount;
}

namespace qb::test {

// One mailbox on the test servers. The address is also the POP3 user name and
// the SMTP AUTH user name.
struct MailUser {
  std::string address;  // "name@example.test"
  std::string password;
};

enum class SubjectCharset { Iso2022Jp, Utf8 };

// An ordinary mail as another mail client would send it. A subject outside
// ASCII goes out as encoded words of subjectCharset; a body outside ASCII as
// UTF-8 in base64.
struct PlainMail {
  std::string subject = "A plain mail";
  std::string body = "Hello.\n";
  std::string from = "someone@example.test";
  SubjectCharset subjectCharset = SubjectCharset::Iso2022Jp;
};

// A stored-file mail in the plain inline form, as another program (or a
// stranger) would write it by hand: no tag, the content in base64. date is an
// RFC 822 date text ("Mon, 01 Jan 2001 00:00:00 +0000"). Lines end in LF.
std::string handMadeStoredFile(const std::string& name, const std::string& content,
                               const std::string& date,
                               const std::string& from = "someone@example.test");

// The Dovecot and Postfix that scripts/mailserver.py started for this test run
// (ctest's fixture "mailserver"), read from <dir>/env. The directory is
// QB_MAILSERVER_DIR from the environment, else the build's default.
class MailServer {
 public:
  // The running servers, or nullptr with the reason in *whyNot. The first
  // successful call sets SSL_CERT_FILE to the test CA for the whole process.
  static const MailServer* find(std::string* whyNot = nullptr);
  // Whether missing servers are a failure (CI is set) rather than a skip.
  static bool requiredByCi();

  const std::string& host() const { return host_; }  // 127.0.0.1
  int pop3Port() const { return pop3Port_; }
  int pop3sPort() const { return pop3sPort_; }
  // POP3S with a certificate from the same CA for wrongHostName(), served on
  // its own loopback address.
  const std::string& wrongHostAddress() const { return wrongHostAddress_; }
  int pop3sWrongHostPort() const { return pop3sWrongHostPort_; }
  const std::string& wrongHostName() const { return wrongHostName_; }
  // IMAP with STARTTLS offered, IMAP over TLS from the first byte, and IMAPS
  // with the wrong host's certificate on wrongHostAddress(). The same
  // maildirs as POP3: INBOX is the POP3 mailbox.
  int imapPort() const { return imapPort_; }
  int imapsPort() const { return imapsPort_; }
  int imapsWrongHostPort() const { return imapsWrongHostPort_; }
  int smtpPort() const { return smtpPort_; }                      // STARTTLS offered
  int smtpNoStartTlsPort() const { return smtpNoStartTlsPort_; }  // never offered
  // STARTTLS offered, mails limited to Postfix's default message_size_limit
  // (smtpDefaultLimit bytes); the other ports take mails up to 1 GiB.
  int smtpDefaultLimitPort() const { return smtpDefaultLimitPort_; }
  static constexpr std::uint64_t smtpDefaultLimit = 10240000;
  // SMTP over TLS from the first byte (Postfix's wrapper mode).
  int smtpsPort() const { return smtpsPort_; }
  // The OAuth provider (scripts/oauthserver.py): its device-authorization
  // and token endpoints over HTTPS, certificate from the test CA.
  std::string oauthDeviceUrl() const;
  std::string oauthTokenUrl() const;
  // An access token Dovecot takes for the user for `seconds` (0 or less:
  // already expired).
  std::string addToken(const MailUser& user, int seconds = 3600) const;
  // Every token the provider was shown (introspected access tokens, refresh
  // tokens presented), for the checks that no log holds one.
  std::vector<std::string> tokensSeenByProvider() const;
  const std::filesystem::path& caFile() const { return caFile_; }
  const std::string& domain() const { return domain_; }
  const std::filesystem::path& logDirectory() const { return logDirectory_; }

  // A fresh mailbox nobody else uses; tag (letters, digits, '-') helps to find
  // it in the logs. Dovecot sees it at once.
  MailUser createUser(const std::string& tag = "user") const;
  // Points the account's servers at these ones (the given ports) and logs in
  // and sends as the user.
  void useAccount(MailAccount& account, const MailUser& user, int pop3Port, int smtpPort) const;

  // Sends the mail to the user over SMTP (no AUTH, the domain is local) and
  // returns its Message-ID. Delivery is asynchronous: see waitForMessageCount.
  std::string sendPlainMail(const MailUser& to, const PlainMail& mail = {}) const;
  // Sends a whole mail made elsewhere (CR LF lines) to the user over SMTP, from
  // `from`. Delivery is asynchronous.
  void sendRawMail(const MailUser& to, const std::string& bytes,
                   const std::string& from = "someone@example.test") const;
  // Puts bytes into the mailbox as they stand, bypassing SMTP (no Received or
  // Return-Path lines). Lines end in LF, as Dovecot stores them.
  void injectRawMail(const MailUser& to, const std::string& bytes) const;

  // The mailbox read directly from the maildir: raw messages in delivery order.
  std::vector<std::string> messages(const MailUser& user) const;
  std::size_t messageCount(const MailUser& user) const;
  // Polls until the mailbox holds at least count messages; false on time-out.
  bool waitForMessageCount(const MailUser& user, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  void emptyMailbox(const MailUser& user) const;
  // Takes the messages that hold `text` out of the maildir behind the
  // server's back; returns how many. The server renames its files and keeps
  // lock files beside them while a session ends: a file gone under its old
  // name is looked for again.
  std::size_t removeMessagesHolding(const MailUser& user, const std::string& text) const;
  std::filesystem::path maildir(const MailUser& user) const;

 private:
  explicit MailServer(const std::map<std::string, std::string>& env);

  std::filesystem::path directory_;
  std::string host_;
  int pop3Port_ = 0;
  int pop3sPort_ = 0;
  std::string wrongHostAddress_;
  int pop3sWrongHostPort_ = 0;
  std::string wrongHostName_;
  int imapPort_ = 0;
  int imapsPort_ = 0;
  int imapsWrongHostPort_ = 0;
  int smtpPort_ = 0;
  int smtpNoStartTlsPort_ = 0;
  int smtpDefaultLimitPort_ = 0;
  int smtpsPort_ = 0;
  int oauthTokenPort_ = 0;
  std::filesystem::path oauthDirectory_;
  std::filesystem::path caFile_;
  std::string domain_;
  std::filesystem::path mailDirectory_;
  std::filesystem::path logDirectory_;
};

}  // namespace qb::test

// In a test body or SetUp(): binds `name` (const qb::test::MailServer&) to the
// running servers, or ends the test when there are none: a failure under CI, a
// skip elsewhere.
#define QB_REQUIRE_MAIL_SERVER(name)                                                           \
  std::string name##WhyMissing;                                                                \
  const ::qb::test::MailServer* name##Found = ::qb::test::MailServer::find(&name##WhyMissing); \
  if (name##Found == nullptr) {                                                                \
    if (::qb::test::MailServer::requiredByCi()) {                                              \
      FAIL() << name##WhyMissing;                                                              \
    }                                                                                          \
    GTEST_SKIP() << name##WhyMissing;                                                          \
  }                                                                                            \
  const ::qb::test::MailServer& name = *name##Found
