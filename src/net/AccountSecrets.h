// What an account's logins use: TLS modes, mechanisms, passwords and tokens.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "folder/MailAccount.h"
#include "net/OAuthGrant.h"
#include "net/Sasl.h"

namespace qb {

enum class TlsMode { None, StartTls, Implicit };

// The TLS mode of each server: the Pop3Tls / SmtpTls key, else what the
// older POP3SSL (implicit) and SMTPSSL (STARTTLS) keys say. Refusal naming
// the key when its value is no mode.
TlsMode pop3TlsMode(const MailAccount& account);
TlsMode smtpTlsMode(const MailAccount& account);

// The token mechanism of each server, none for the password logins.
std::optional<SaslTokenLogin::Mechanism> pop3TokenMechanism(const MailAccount& account);
std::optional<SaslTokenLogin::Mechanism> smtpTokenMechanism(const MailAccount& account);
// Whether the servers the account's store uses log in with a token: IMAP
// by IMAPAuthMechanism, POP3 and SMTP by their own keys.
bool logsInWithToken(const MailAccount& account);

// The POP3 (also IMAP) and SMTP passwords: the output of PasswordCommand /
// SmtpPasswordCommand when set (run for every call), else the stored one.
std::string pop3Password(const MailAccount& account);
std::string smtpPassword(const MailAccount& account);

// The built-in sign-in's client: the preset's endpoints, or the document's
// own URLs (and scope) where it names them. Refusal when neither names both.
OAuthClient oauthClientOf(const MailAccount& account);

// The access token of a login. From TokenCommand when set (run for every
// call), else from the built-in sign-in: the access token the last refresh
// brought while it is good for more than a few minutes, else a new one for
// the refresh token. `afterRefusal`: the server refused the last token, so
// the command runs again / the token is refreshed even if it looked good.
// Refusal when the account has no source or the source fails.
std::string accessToken(const MailAccount& account, bool afterRefusal,
                        const std::atomic<bool>* quitFlag = nullptr);

// Called when a refresh brought a new refresh token for the account whose
// document holds `oldToken`: the program keeps it in the document. Set
// once at start-up; without one the new token lives for this process only.
using RefreshTokenKeeper =
    std::function<void(const MailAccount& account, const std::string& newToken)>;
void setRefreshTokenKeeper(RefreshTokenKeeper keeper);

// Forgets the access tokens this process holds (tests; a new sign-in).
void forgetAccessTokens();

}  // namespace qb
