// The account settings a mail session works with, copied out of a folder document.
#pragma once

#include <cstdint>
#include <string>

#include "folder/CryptMethod.h"

namespace qb {

class FolderDocument;

// A value, so that a session keeps the settings of the pass it runs in while
// the window's thread changes the document. The field names are the key names
// of the document.
struct MailAccount {
  MailAccount() = default;
  // The document's account fields as they are now (a document converts
  // implicitly, as a session's settings are always "the document's account").
  MailAccount(const FolderDocument& document);  // NOLINT(google-explicit-constructor)

  std::string POP3Server;
  std::string SMTPServer;
  std::uint16_t POP3Port = 110;
  std::uint16_t SMTPPort = 25;
  std::string UserName;
  std::string Password;
  std::string MailAddress;
  std::string SmtpUserName;
  std::string SmtpPassword;
  std::string PassPhrase;
  bool APOP = false;
  bool APOPFallback = false;
  bool POPbeforeSMTP = false;
  bool SMTPauth = false;
  bool POP3SSL = false;
  bool SMTPSSL = false;
  bool SmtpUser = false;
  bool SendAsAttachment = false;
  bool CompressFile = false;
  bool EncryptFile = false;
  CryptMethod EncryptionMethod = CryptMethod::Rc4;
  bool Fragmentation = false;
  std::uint32_t FragmentUnit = 0;  // MB; 0: the largest part the server takes
  std::uint32_t MaxDownloadMB = 16384;
  std::string FolderKey;
  bool RequireSigned = false;
  // TLS of each server: "implicit" (from the first byte), "starttls"
  // (STARTTLS, STLS) or "none"; empty: as POP3SSL / SMTPSSL say.
  std::string Pop3Tls;
  std::string SmtpTls;
  // A token login instead of the password: "xoauth2" or "oauthbearer";
  // empty: the password logins as before.
  std::string Pop3AuthMechanism;
  std::string SmtpAuthMechanism;
  // Commands (run without a shell) whose first output line is the access
  // token / the password; run again for every connection.
  std::string TokenCommand;
  std::string PasswordCommand;
  std::string SmtpPasswordCommand;
  // The built-in device sign-in: a preset ("google", "microsoft") or the
  // two endpoint URLs, the client the user registered, the scope.
  std::string OAuthProvider;
  std::string OAuthClientId;
  std::string OAuthClientSecret;  // scrambled in the file
  std::string OAuthDeviceUrl;
  std::string OAuthTokenUrl;
  std::string OAuthScope;
  std::string OAuthRefreshToken;  // scrambled in the file

  std::string fileDirectory;
  std::string mailDirectory;
  std::string headerCacheFile;
  std::string unsentEditsFile;
};

}  // namespace qb
