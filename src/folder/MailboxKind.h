// Which protocol reads the folder's mailbox, and how an IMAP connection is protected (the
// document's MailboxProtocol and IMAPTLS keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/AsciiCase.h"

namespace qb {

// POP3 (with SMTP sending the mails) is the Windows program's and stays the
// default; IMAP stores the mails itself in a mailbox of their own.
enum class MailProtocol : std::uint8_t { Pop3, Imap };

constexpr const char* mailProtocolName(MailProtocol protocol) {
  return protocol == MailProtocol::Imap ? "IMAP" : "POP3";
}

// Names match ignoring case.
inline std::optional<MailProtocol> mailProtocolFromName(std::string_view name) {
  if (equalsNoCase(name, "POP3")) return MailProtocol::Pop3;
  if (equalsNoCase(name, "IMAP")) return MailProtocol::Imap;
  return std::nullopt;
}

// Both TLS forms check the certificate and the host name; neither ever
// falls back to clear text.
enum class ImapTls : std::uint8_t {
  None,      // clear text (a server on this machine)
  StartTls,  // STARTTLS on the plain port (143) before anything else
  Implicit,  // TLS from the first byte (993)
};

constexpr const char* imapTlsName(ImapTls tls) {
  return tls == ImapTls::None ? "none" : tls == ImapTls::StartTls ? "STARTTLS" : "TLS";
}

inline std::optional<ImapTls> imapTlsFromName(std::string_view name) {
  if (equalsNoCase(name, "none")) return ImapTls::None;
  if (equalsNoCase(name, "STARTTLS")) return ImapTls::StartTls;
  if (equalsNoCase(name, "TLS")) return ImapTls::Implicit;
  return std::nullopt;
}

}  // namespace qb
