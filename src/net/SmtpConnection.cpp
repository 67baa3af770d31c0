#include "net/SmtpConnection.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "core/VisibleText.h"
#include "mail/Converter.h"
#include "mail/StoredFileWriter.h"
#include "net/AccountSecrets.h"
#include "net/Digest.h"
#include "net/Errors.h"
#include "net/Pop3Connection.h"
#include "net/SessionObserver.h"

namespace qb {
namespace {

constexpr int defaultSmtpPort = 25;
constexpr int defaultSmtpsPort = 465;

// The DATA channel as the composer's sink: the composer's many small pieces
// (header lines, body lines) are gathered into writes of up to
// `coalesceBytes`, so that a small mail goes out with its end-of-data line in
// one write (through TLS when it is up); progress goes to the window.
// A mail that grows past the server's limit (`limit`, 0 for none) is cut
// off there: the server would refuse it at the end anyway.
class DataSink : public MailSink {
 public:
  static constexpr size_t coalesceBytes = 64 * 1024;

  DataSink(SocketUtil& connection, SessionObserver* observer, std::uint64_t limit)
      : connection_(connection), observer_(observer), limit_(limit) {
    pending_.reserve(coalesceBytes);
  }
  void write(std::string_view bytes) override {
    sent_ += bytes.size();
    if (limit_ != 0 && sent_ > limit_) throw MailTooLarge(limit_, 0);
    if (pending_.size() + bytes.size() > coalesceBytes) flush();
    if (bytes.size() >= coalesceBytes) {
      send(bytes);
    } else {
      pending_.append(bytes);
    }
  }
  void progress(std::uint64_t done, std::uint64_t total) override {
    if (observer_ != nullptr) observer_->progress(done, total);
  }
  // The rest of the mail with the end-of-data line (the composed mail ends
  // without a line end) and `after` (the next transaction's commands), in
  // one write.
  void finish(std::string_view after) {
    pending_ += "\r\n.\r\n";
    pending_ += after;
    flush();
  }

 private:
  void flush() {
    send(pending_);
    pending_.clear();
  }
  void send(std::string_view bytes) {
    if (bytes.empty()) return;
    connection_.sendData(bytes.data(), static_cast<int>(bytes.size()));
    logMessage(LogLevel::Debug2, "Mail body %d bytes sent", static_cast<int>(bytes.size()));
  }

  SocketUtil& connection_;
  SessionObserver* observer_;
  std::uint64_t limit_;
  std::uint64_t sent_ = 0;
  std::string pending_;
};

// The EHLO keyword of a reply line's text (RFC 5321 section 4.1.1.1: keywords
// are not case-sensitive), and what follows it.
std::string_view ehloKeyword(std::string_view text, std::string_view& parameters) {
  const size_t end = std::min(text.find_first_of(" \r\n"), text.size());
  parameters = text.substr(end);
  while (!parameters.empty() && parameters.front() == ' ') parameters.remove_prefix(1);
  return text.substr(0, end);
}

}  // namespace

SmtpConnection::SmtpConnection(MailAccount account, const std::atomic<bool>* quitFlag,
                               SessionObserver* observer, std::string hostName)
    : SocketUtil(timing().smtpTimeoutTicks, quitFlag, observer),
      account_(std::move(account)),
      hostName_(std::move(hostName)) {}

SmtpConnection::~SmtpConnection() = default;

const std::string& SmtpConnection::smtpUser() const {
  return account_.SmtpUser ? account_.SmtpUserName : account_.UserName;
}

SmtpConnection::ReplyLine SmtpConnection::parseReplyLine(const std::string& line) {
  // RFC 5321 section 4.2: code, then "-" for more lines or a blank for the last.
  ReplyLine reply;
  const char* begin = line.data();
  const char* end = begin + line.size();
  const auto [behind, error] = std::from_chars(begin, end, reply.code);
  if (error != std::errc() || behind == begin || behind == end ||
      (*behind != '-' && *behind != ' ')) {
    logText(LogLevel::Warning, textOf(Text::InvalidSmtpResponse), line.c_str());
    throw InvalidFormat();
  }
  reply.last = *behind == ' ';
  reply.text.assign(behind + 1, end);
  return reply;
}

SmtpConnection::ReplyLine SmtpConnection::readReply(std::string& lastLine) {
  while (true) {
    if (!readProtocolLine(lastLine)) throw InvalidFormat(lastLine);
    ReplyLine reply = parseReplyLine(lastLine);
    if (reply.last) return reply;
  }
}

bool SmtpConnection::expectReply(int expected, bool raiseOnError) {
  std::string line;
  const ReplyLine reply = readReply(line);
  if (reply.code == expected) return true;
  logText(LogLevel::Info, textOf(Text::ResponseCodeExpected), reply.code, expected);
  if (raiseOnError) throw ProtocolError(line);
  return false;
}

SmtpConnection::EhloOffer SmtpConnection::readEhloReply() {
  // RFC 5321 section 4.1.1.1: one extension keyword per line of the 250 reply.
  EhloOffer offer;
  authMechanisms_.clear();
  std::string line;
  while (true) {
    if (!readProtocolLine(line)) throw InvalidFormat(line);
    const ReplyLine reply = parseReplyLine(line);
    if (reply.text.starts_with("AUTH")) {
      // "AUTH=" is the form of older servers (RFC 4954 section 8 notes it).
      offer.auth = true;
      authMechanisms_.clear();
      const std::string_view rest = std::string_view(reply.text).substr(4);
      offer.authMechanisms =
          visibleControls(rest.substr(std::min(rest.find_first_not_of(" ="), rest.size())));
      if (rest.find("CRAM-MD5") != std::string_view::npos)
        authMechanisms_.push_back(Mechanism::CramMd5);
      if (rest.find("LOGIN") != std::string_view::npos) authMechanisms_.push_back(Mechanism::Login);
      if (rest.find("PLAIN") != std::string_view::npos) authMechanisms_.push_back(Mechanism::Plain);
    }
    if (reply.text.starts_with("STARTTLS")) offer.startTls = true;
    std::string_view parameters;
    const std::string_view keyword = ehloKeyword(reply.text, parameters);
    if (equalsNoCase(keyword, "SIZE")) {
      // RFC 1870 section 4: "SIZE" with the fixed limit in octets, 0 or none
      // when there is no fixed limit.
      offer.size = true;
      std::from_chars(parameters.data(), parameters.data() + parameters.size(), offer.sizeLimit);
    } else if (equalsNoCase(keyword, "PIPELINING")) {
      offer.pipelining = true;  // RFC 2920
    }
    if (reply.last) {
      if (reply.code == 250) return offer;
      logText(LogLevel::Info, textOf(Text::ResponseCodeExpected), reply.code, 250);
      throw ProtocolError(line);
    }
  }
}

bool SmtpConnection::login() {
  offer_ = {};
  transactionOpen_ = false;
  if (account_.POPbeforeSMTP) {
    // A complete POP3 login and QUIT opens the SMTP server for this address.
    Pop3Connection pop3(account_, quitFlag(), observer());
    pop3.ensureLoggedIn();
    pop3.disconnect();
  }
  const TlsMode tls = smtpTlsMode(account_);
  const auto tokenMechanism = smtpTokenMechanism(account_);
  const int port = account_.SMTPPort != 0     ? account_.SMTPPort
                   : tls == TlsMode::Implicit ? defaultSmtpsPort
                                              : defaultSmtpPort;
  connectHost(account_.SMTPServer, port);
  if (tls == TlsMode::Implicit) {
    // RFC 8314 section 3.3: TLS from the first byte, then the greeting.
    establishImplicitSsl(account_.SMTPServer, {"SmtpTls"});
  } else {
    awaitPlainGreeting(account_.SMTPServer, port, {"SmtpTls"});
  }
  expectReply(220, true);
  // RFC 5321 section 4.1.1.1, EHLO with the client's own name.
  sendCommand("EHLO", hostName_.c_str());
  EhloOffer offer = readEhloReply();
  if (tls == TlsMode::StartTls) {
    if (!offer.startTls) {
      // Going on would send the credentials and the file in clear text.
      logText(LogLevel::Notice, textOf(Text::SmtpNoStartTls));
      close();
      throw SSLError(textOf(Text::SmtpTlsRequired));
    }
    startTls();
    // RFC 3207 section 4.2: everything learnt before TLS is forgotten.
    sendCommand("EHLO", hostName_.c_str());
    offer = readEhloReply();
  }
  if (tokenMechanism) {
    authenticateWithToken(*tokenMechanism, offer, port);
  } else if (account_.SMTPauth) {
    if (offer.auth) {
      authenticate();
    } else {
      logText(LogLevel::Notice, textOf(Text::SmtpNoAuth));
    }
  }
  offer_ = offer;
  return true;
}

void SmtpConnection::authenticateWithToken(SaslTokenLogin::Mechanism mechanism,
                                           const EhloOffer& offer, int port) {
  SaslTokenLogin login(mechanism, smtpUser(), account_.SMTPServer, port);
  const std::string offered = " " + offer.authMechanisms + " ";
  if (!offer.auth || offered.find(std::string(" ") + login.name() + " ") == std::string::npos) {
    // A token login the server does not take is no reason to send anything.
    close();
    throw Refusal(formatText(Text::TokenMechanismNotOffered, ("SMTP " + peer()).c_str(),
                             login.name(), offer.authMechanisms.c_str()));
  }
  // RFC 4954 section 4 with RFC 7628 section 3.2: a refused token is run
  // for again once (the command run anew, the token refreshed).
  for (int attempt = 0;; ++attempt) {
    SaslTokenLogin exchange(mechanism, smtpUser(), account_.SMTPServer, port);
    const std::string response =
        exchange.initialResponse(accessToken(account_, attempt > 0, quitFlag()));
    logText(LogLevel::Info, textOf(Text::PerformSmtpAuth), exchange.name());
    const std::string command = std::string("AUTH ") + exchange.name() + " ";
    if (command.size() + response.size() + 2 <= static_cast<size_t>(maxCommandLength)) {
      sendSecretCommand("AUTH", std::string(exchange.name()) + " " + response,
                        (std::string(exchange.name()) + " {token}").c_str());
    } else {
      // Too long for a command line: the response follows the empty 334.
      sendCommand("AUTH", exchange.name());
      if (!expectReply(334, false)) throw ProtocolError("AUTH " + std::string(exchange.name()));
      sendCredentialLine(response);
    }
    std::string line;
    ReplyLine reply = readReply(line);
    if (reply.code == 334) {
      sendCredentialLine(exchange.answerChallenge(reply.text));
      reply = readReply(line);
    }
    if (reply.code == 235) return;
    if (attempt == 0 && reply.code == 535) continue;
    close();
    throw TokenRefused(exchange.refusalText(line), line);
  }
}

void SmtpConnection::startTls() {
  // RFC 3207 section 4: STARTTLS, 220, then the TLS handshake.
  sendCommand("STARTTLS");
  expectReply(220, true);
  if (!establishSsl(account_.SMTPServer)) throw SSLError();
}

bool SmtpConnection::readCramChallenge(std::string& challenge) {
  std::string line;
  const ReplyLine reply = readReply(line);
  if (reply.code != 334) {
    logText(LogLevel::Info, textOf(Text::ResponseCodeExpected), reply.code, 334);
    return false;
  }
  challenge = reply.text.substr(0, reply.text.find_first_of("\r\n"));
  base64DecodeInPlace(challenge);
  logMessage(LogLevel::Debug, "CRAM-MD5 challenge code \"%s\"", challenge.c_str());
  return true;
}

void SmtpConnection::authenticate() {
  // RFC 4954 section 4: AUTH mechanism, then the exchange the mechanism
  // defines; 235 ends a successful one.
  if (authMechanisms_.empty()) {
    logText(LogLevel::Notice, textOf(Text::SkipSmtpAuth));
    return;
  }
  const std::string password = smtpPassword(account_);
  for (const Mechanism mechanism : authMechanisms_) {
    if (mechanism == Mechanism::Login) {
      // The LOGIN mechanism (draft-murchison-sasl-login): user name and
      // password, each base64, each after a 334.
      logText(LogLevel::Info, textOf(Text::PerformSmtpAuth), "LOGIN");
      sendCommand("AUTH", "LOGIN");
      if (!expectReply(334, false)) continue;
      sendCredentialLine(base64EncodeString(smtpUser()));
      if (!expectReply(334, false)) continue;
      sendCredentialLine(base64EncodeString(password));
    } else if (mechanism == Mechanism::Plain) {
      // RFC 4616 section 2.
      logText(LogLevel::Info, textOf(Text::PerformSmtpAuth), "PLAIN");
      sendCommand("AUTH", "PLAIN");
      if (!expectReply(334, false)) continue;
      sendCredentialLine(base64EncodeString(plainCredentials(smtpUser(), password)));
    } else {
      // RFC 2195 section 2: the response to the server's challenge.
      logText(LogLevel::Info, textOf(Text::PerformSmtpAuth), "CRAM-MD5");
      sendCommand("AUTH", "CRAM-MD5");
      std::string challenge;
      if (!readCramChallenge(challenge)) continue;
      sendCredentialLine(base64EncodeString(cramResponse(challenge, smtpUser(), password)));
    }
    if (!expectReply(235, false)) logText(LogLevel::Warning, textOf(Text::FailedSmtpAuth));
    return;
  }
  logText(LogLevel::Notice, textOf(Text::SkipSmtpAuth));
}

std::string SmtpConnection::envelope(const std::optional<std::uint64_t>& mailSize) const {
  const std::string& address = account_.MailAddress;
  std::string from = "MAIL FROM:<" + address + ">";
  // RFC 1870 section 6: the size the client expects the mail to have.
  if (mailSize) from += " SIZE=" + std::to_string(*mailSize);
  return from + "\r\nRCPT TO:<" + address + ">\r\nDATA\r\n";
}

void SmtpConnection::openTransaction(const std::optional<std::uint64_t>& mailSize) {
  const std::string& address = account_.MailAddress;
  std::string from = "FROM:<" + address + ">";
  if (mailSize) from += " SIZE=" + std::to_string(*mailSize);
  const std::string to = "TO:<" + address + ">";
  // RFC 5321 section 3.3: MAIL, RCPT, DATA, the mail, "." alone on a line.
  if (!offer_.pipelining) {
    sendCommand("MAIL", from.c_str());
    expectReply(250, true);
    sendCommand("RCPT", to.c_str());
    expectReply(250, true);
    sendCommand("DATA");
    expectReply(354, true);
    return;
  }
  // RFC 2920 section 3.1: the three go out together.
  queueCommand("MAIL", from.c_str());
  queueCommand("RCPT", to.c_str());
  queueCommand("DATA");
  flushCommands();
  readTransactionReplies();
}

void SmtpConnection::readTransactionReplies() {
  // Every reply is read, in order, before anything is decided.
  struct Expected {
    int code;
    std::string line;
    ReplyLine reply;
  } replies[] = {{250, {}, {}}, {250, {}, {}}, {354, {}, {}}};
  for (Expected& expected : replies) expected.reply = readReply(expected.line);
  for (const Expected& expected : replies) {
    if (expected.reply.code == expected.code) continue;
    logText(LogLevel::Info, textOf(Text::ResponseCodeExpected), expected.reply.code, expected.code);
    // A DATA the server took after all would deliver whatever follows.
    if (replies[2].reply.code == 354) close();
    throw ProtocolError(expected.line);
  }
}

void SmtpConnection::send(const OutgoingMail& mail) {
  endOfDataSent_ = false;
  holdCancel(false);
  ensureLoggedIn();
  std::optional<std::uint64_t> mailSize;
  if (offer_.size && mail.size) {
    mailSize = mail.size();
    if (mailSize && offer_.sizeLimit != 0 && *mailSize > offer_.sizeLimit) {
      // A transaction opened ahead can only end with a mail: it goes with
      // the connection.
      if (transactionOpen_) close();
      throw MailTooLarge(offer_.sizeLimit, *mailSize);
    }
  }
  if (std::exchange(transactionOpen_, false)) {
    // The last mail's end of data went out with this one's MAIL, RCPT and
    // DATA (RFC 2920 section 3.1), without its size.
    readTransactionReplies();
  } else {
    openTransaction(mailSize);
  }
  // With another mail to come, its commands follow this one's end of data
  // in the same write: one round trip a mail.
  const bool ahead = moreMailsFollow_ && offer_.pipelining;
  try {
    DataSink sink(*this, observer(), offer_.sizeLimit);
    if (!mail.compose(sink)) {
      throw SystemError();
    }
    // The composed mail has no line that begins with ".", so it needs no
    // dot-stuffing.
    endOfDataSent_ = true;
    sink.finish(ahead ? envelope(std::nullopt) : std::string());
    transactionOpen_ = ahead;
    holdCancel(true);
  } catch (...) {
    // A mail cut short must never be delivered: the connection goes without
    // the end-of-data line (and without QUIT, which would become mail text).
    close();
    throw;
  }
  expectReply(250, true);
}

std::uint64_t SmtpConnection::maxMailSize() {
  ensureLoggedIn();
  return offer_.sizeLimit;
}

bool SmtpConnection::logout() {
  // RFC 5321 section 4.1.1.10, QUIT: 221.
  try {
    if (std::exchange(transactionOpen_, false)) {
      // No mail came for the transaction opened ahead: once DATA was taken,
      // only the connection's end leaves nothing delivered.
      readTransactionReplies();
      close();
      return true;
    }
    sendCommand("QUIT");
    expectReply(221, true);
  } catch (...) {
    close();
    throw;
  }
  close();
  return true;
}

}  // namespace qb
