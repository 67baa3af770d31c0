// The account settings of a folder document: the fields its Account keys fill.
#pragma once

#include <cstdint>
#include <string>

#include "folder/CryptMethod.h"
#include "folder/MailboxKind.h"

namespace qb {

// A value, so that a session keeps the settings of the pass it runs in while
// the window's thread changes the document (FolderDocument::account). The
// field names are the key names of the document, and a field's initial value
// is what a document without its key loads. The key table in
// FolderDocument.cpp maps each key to its field.
struct MailAccount {
  std::string POP3Server;
  std::string SMTPServer;
  std::uint16_t POP3Port = 110;
  std::uint16_t SMTPPort = 25;
  std::string UserName;
  std::string Password;  // clear text; scrambled only in the file
  std::string MailAddress;
  std::string SmtpUserName;
  std::string SmtpPassword;
  std::string PassPhrase;
  bool APOP = false;
  // With APOP set and a greeting without its time stamp: whether USER/PASS
  // (the password in clear) may be used instead of refusing to log in.
  bool APOPFallback = false;
  bool POPbeforeSMTP = false;
  bool SMTPauth = false;
  bool POP3SSL = false;
  bool SMTPSSL = false;
  bool SmtpUser = false;
  bool SendAsAttachment = false;
  bool CompressFile = false;
  bool EncryptFile = false;
  // The cipher EncryptFile uses; a document without the key (or with a name
  // this program does not know) loads RC4-56.
  CryptMethod EncryptionMethod = CryptMethod::Rc4;
  bool Fragmentation = false;
  std::uint32_t FragmentUnit = 0;  // MB; 0: the largest part the server takes
  // The most a download may write for a stored file whose mail does not
  // declare its size, in MiB (a declared size is its own bound).
  static constexpr std::uint32_t defaultMaxDownloadMB = 16384;
  std::uint32_t MaxDownloadMB = defaultMaxDownloadMB;
  // The folder's own key (64 hex digits, 256 random bits): it signs every
  // stored file this folder sends, so that a stored file someone else mailed
  // to the account is told apart. Made by FolderDocument::save() and by the
  // first upload of a document without one; scrambled like the passwords.
  // Machines sharing a folder share it (folder show --reveal, folder set).
  std::string FolderKey;
  // Stored files without a tag count as foreign too (off: they are "not
  // signed", as every file the Windows program sends).
  bool RequireSigned = false;
  // Which protocol reads and stores the mails. With IMAP the folder is the
  // mailbox IMAPFolder on IMAPServer and no SMTP server is needed; the
  // POP3 and SMTP keys keep their meaning (and their values) for POP3.
  MailProtocol MailboxProtocol = MailProtocol::Pop3;
  std::string IMAPServer;
  std::uint16_t IMAPPort = 993;
  ImapTls IMAPTLS = ImapTls::Implicit;
  // The IMAP login; empty: UserName. The password is Password (or
  // PasswordCommand's); IMAPAuthMechanism makes it a token login.
  std::string IMAPUserName;
  // The mailbox that holds the folder, "/" between levels; made on first use.
  std::string IMAPFolder = "Quillbox";
  // TLS of each server: "implicit" (from the first byte), "starttls"
  // (STARTTLS, STLS) or "none"; empty: as POP3SSL / SMTPSSL say.
  std::string Pop3Tls;
  std::string SmtpTls;
  // A token login instead of the password: "xoauth2" or "oauthbearer";
  // empty: the password logins as before.
  std::string Pop3AuthMechanism;
  std::string SmtpAuthMechanism;
  std::string IMAPAuthMechanism;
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

  // Not keys: the working directories below the private base directory that
  // FolderDocument::prepareWorkingDirectories makes for the account.
  std::string fileDirectory;
  std::string mailDirectory;
  // The POP3 header cache beside the two directories; empty: no cache.
  std::string headerCacheFile;
  // The account's journal of working copies with unsent changes
  // (folder/UnsentEdits.h); empty: none.
  std::string unsentEditsFile;
};

}  // namespace qb
