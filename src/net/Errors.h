// The exceptions of the network layer.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace qb {

// Every failure of the network layer is thrown as one of these. `message` is
// already in the user's language when the object is built; catchers log it
// as it stands.
class ErrorException : public std::exception {
 public:
  ErrorException();
  ~ErrorException() override = default;
  const char* what() const noexcept override { return message.c_str(); }
  // The class name, for the network thread's "Network exception %s caught".
  virtual const char* className() const { return "ErrorException"; }

  std::string message;

 protected:
  // message = prefix, and " : " with the detail when there is one.
  ErrorException(const char* prefix, const char* detail);
  void compose(const char* prefix, const char* detail);
};

class SocketTimeout : public ErrorException {
 public:
  // `endpoint` ("SMTP host:587") tells the user which server kept silent.
  explicit SocketTimeout(const std::string& endpoint = std::string());
  const char* className() const override { return "SocketTimeout"; }
};

class ProtocolError : public ErrorException {
 public:
  // `line` is the server's line as received, line end included.
  explicit ProtocolError(const std::string& line);
  const char* className() const override { return "ProtocolError"; }

  std::string response;
};

// A login the server refused; the server's complaint stays behind the prefix.
class LoginError : public ProtocolError {
 public:
  explicit LoginError(const ProtocolError& cause);
  const char* className() const override { return "LoginError"; }
};

// A token login the server refused (the token bad, expired or short of the
// scope): `text` says so with the server's status and scope.
class TokenRefused : public LoginError {
 public:
  TokenRefused(const std::string& text, const std::string& serverLine);
  const char* className() const override { return "TokenRefused"; }
};

class InvalidFormat : public ErrorException {
 public:
  explicit InvalidFormat(const char* text = nullptr);
  explicit InvalidFormat(const std::string& text) : InvalidFormat(text.c_str()) {}
  const char* className() const override { return "InvalidFormat"; }
};

class SystemError : public ErrorException {
 public:
  SystemError();
  const char* className() const override { return "SystemError"; }
};

class SocketError : public ErrorException {
 public:
  explicit SocketError(const char* detail = nullptr);
  explicit SocketError(const std::string& detail) : SocketError(detail.c_str()) {}
  const char* className() const override { return "SocketError"; }
};

class SSLError : public SocketError {
 public:
  explicit SSLError(const char* detail = nullptr);
  explicit SSLError(const std::string& detail) : SSLError(detail.c_str()) {}
  const char* className() const override { return "SSLError"; }
};

// A TLS handshake that met a server speaking plain text: `greeting` is the
// start of what it sent.
class PlainTextPeer : public SSLError {
 public:
  explicit PlainTextPeer(std::string start)
      : SSLError("the server answered in plain text"), greeting(std::move(start)) {}
  const char* className() const override { return "PlainTextPeer"; }

  std::string greeting;
};

// What the client refuses to do with what a server or a mail gave it (a
// damaged or oversized stored file, an answer past a limit, a login that
// would send the password in clear); the message is the whole reason.
class Refusal : public ErrorException {
 public:
  explicit Refusal(std::string text);
  const char* className() const override { return "Refusal"; }
};

// A stored file that cannot be read back as it was sent: a damaged or cut
// body, a failed digest, a set with a part missing or of the wrong size.
class DamagedMail : public Refusal {
 public:
  using Refusal::Refusal;
  const char* className() const override { return "DamagedMail"; }
};

// A download the local disk has no room for.
class NoRoom : public Refusal {
 public:
  using Refusal::Refusal;
  const char* className() const override { return "NoRoom"; }
};

// A UIDL that the server gives to more than one message: none of them may be
// downloaded, replaced or deleted by it.
class AmbiguousUidl : public Refusal {
 public:
  explicit AmbiguousUidl(const std::string& uidl);
  const char* className() const override { return "AmbiguousUidl"; }
};

// A mail listed from the header cache that the server now shows to be
// another one: it is not deleted (nor anything in its place).
class MailNotAsListed : public Refusal {
 public:
  explicit MailNotAsListed(const std::string& uidl);
  const char* className() const override { return "MailNotAsListed"; }
};

// A mail larger than the SMTP server takes (the limit its EHLO SIZE named):
// refused before it was sent, or cut off once it grew past the limit, so the
// server never had a complete mail.
class MailTooLarge : public Refusal {
 public:
  // `size` 0: the mail's size was not known before sending.
  MailTooLarge(std::uint64_t serverLimit, std::uint64_t size);
  const char* className() const override { return "MailTooLarge"; }

  std::uint64_t limit;
};

// Groups the two connection failures; never thrown itself.
class ConnectError : public ErrorException {
 public:
  const char* className() const override { return "ConnectError"; }

 protected:
  ConnectError() = default;
};

// Both name what was connected to ("POP3 mail.example:995", see
// endpointText) and why it failed.
class NameResolveError : public ConnectError {
 public:
  // An empty host says that no server name is set.
  NameResolveError(const std::string& protocol, const std::string& host, int port,
                   const std::string& reason);
  const char* className() const override { return "NameResolveError"; }
};

class RealConnectError : public ConnectError {
 public:
  RealConnectError(const std::string& endpoint, const std::string& reason);
  const char* className() const override { return "RealConnectError"; }
};

// "POP3 127.0.0.1:110": the protocol (when there is one), the host and the port.
std::string endpointText(const std::string& protocol, const std::string& host, int port);

class ConnectionClosed : public ErrorException {
 public:
  ConnectionClosed();
  const char* className() const override { return "ConnectionClosed"; }
};

// The user cancelled the job under way (its cancel flag, see
// SocketUtil::watchCancel).
class Cancelled : public ErrorException {
 public:
  Cancelled();
  const char* className() const override { return "Cancelled"; }
};

// Unwinds the network thread when the program stops during a wait. Not an
// ErrorException, so no job handler swallows it.
struct TimeToQuit {};

}  // namespace qb
