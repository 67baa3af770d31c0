#include "net/Errors.h"

#include "core/Texts.h"

namespace qb {
namespace {

// The connection messages are formatted into a 4096-byte buffer in the
// design; keep its 4095-byte cut, without splitting a UTF-8 sequence.
std::string cutTo4095(std::string text) {
  constexpr size_t limit = 4095;
  if (text.size() <= limit) {
    return text;
  }
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  text.resize(end);
  return text;
}

}  // namespace

ErrorException::ErrorException() : message(textOf(Text::UndefinedError)) {}

ErrorException::ErrorException(const char* prefix, const char* detail) { compose(prefix, detail); }

void ErrorException::compose(const char* prefix, const char* detail) {
  message = prefix;
  if (detail != nullptr && *detail != '\0') {
    message += " : ";
    message += detail;
  }
}

SocketTimeout::SocketTimeout(const std::string& endpoint)
    : ErrorException(textOf(Text::SocketTimeoutError), endpoint.c_str()) {}

ProtocolError::ProtocolError(const std::string& line)
    : ErrorException(textOf(Text::ProtocolErrorPrefix), line.c_str()), response(line) {}

LoginError::LoginError(const ProtocolError& cause) : ProtocolError(cause) {
  compose(textOf(Text::LoginErrorPrefix), response.c_str());
}

TokenRefused::TokenRefused(const std::string& text, const std::string& serverLine)
    : LoginError(ProtocolError(serverLine)) {
  message = text;
}

InvalidFormat::InvalidFormat(const char* text)
    : ErrorException(textOf(Text::InvalidFormatPrefix), text) {}

SystemError::SystemError() : ErrorException(textOf(Text::SystemErrorPrefix), nullptr) {}

SocketError::SocketError(const char* detail)
    : ErrorException(textOf(Text::SocketErrorPrefix), detail) {}

SSLError::SSLError(const char* detail) : SocketError(nullptr) {
  compose(textOf(Text::SslErrorPrefix), detail);
}

std::string endpointText(const std::string& protocol, const std::string& host, int port) {
  return (protocol.empty() ? "" : protocol + " ") + host + ":" + std::to_string(port);
}

NameResolveError::NameResolveError(const std::string& protocol, const std::string& host, int port,
                                   const std::string& reason) {
  message = cutTo4095(host.empty()
                          ? formatText(Text::NoServerName, protocol.c_str())
                          : formatText(Text::CannotResolveHostname,
                                       endpointText(protocol, host, port).c_str(), reason.c_str()));
}

RealConnectError::RealConnectError(const std::string& endpoint, const std::string& reason) {
  message = cutTo4095(formatText(Text::CannotConnect, endpoint.c_str(), reason.c_str()));
}

Refusal::Refusal(std::string text) { message = cutTo4095(std::move(text)); }

AmbiguousUidl::AmbiguousUidl(const std::string& uidl)
    : Refusal(formatText(Text::UidlNotUnique, uidl.c_str())) {}

MailNotAsListed::MailNotAsListed(const std::string& uidl)
    : Refusal(formatText(Text::MailNotAsListed, uidl.c_str())) {}

MailTooLarge::MailTooLarge(std::uint64_t serverLimit, std::uint64_t size)
    : Refusal(size != 0 ? formatText(Text::MailLargerThanServerTakes,
                                     static_cast<unsigned long long>(size),
                                     static_cast<unsigned long long>(serverLimit))
                        : formatText(Text::MailGrewPastServerLimit,
                                     static_cast<unsigned long long>(serverLimit))),
      limit(serverLimit) {}

ConnectionClosed::ConnectionClosed()
    : ErrorException(textOf(Text::ConnectionClosedByServer), nullptr) {}

Cancelled::Cancelled() : ErrorException(textOf(Text::TransferCancelled), nullptr) {}

}  // namespace qb
