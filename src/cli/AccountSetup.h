// quillbox-cli's account set-up: the login test, the device sign-in, the refresh token's keeping.
#pragma once

#include "cli/CliCommon.h"

namespace qb {
class FolderDocument;
struct MailAccount;
}  // namespace qb

namespace qb::cli {

// Logs in to the account's servers (IMAP, or POP3 and SMTP) and out again, telling on
// standard error how each went; exitOk, or exitFailure with the server's
// or the token source's complaint reported.
int tryLogins(const MailAccount& account);

// Whether the account logs in with the built-in sign-in and holds no
// refresh token yet.
bool needsDeviceSignIn(const MailAccount& account);

// The device sign-in (RFC 8628): prints the verification URL and the code,
// waits until the user signed in at the provider, and puts the refresh
// token into the document's account (the caller saves). exitOk or the
// failure reported.
int deviceSignIn(FolderDocument& document);

// From now on a refresh token that a refresh renewed is written into
// `document` (and saved when it has a path), which must outlive the command.
void keepRefreshTokensIn(FolderDocument& document);

}  // namespace qb::cli
