#include "net/AccountSecrets.h"

#include <map>
#include <mutex>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "net/CredentialCommand.h"
#include "net/Errors.h"

namespace qb {
namespace {

// A token this close to its end is renewed before it is used.
constexpr auto renewalMargin = std::chrono::minutes(5);

TlsMode tlsMode(const std::string& value, const char* key, bool oldKey, TlsMode oldMode) {
  if (value.empty()) return oldKey ? oldMode : TlsMode::None;
  if (equalsNoCase(value, "implicit") || equalsNoCase(value, "tls") || equalsNoCase(value, "ssl")) {
    return TlsMode::Implicit;
  }
  if (equalsNoCase(value, "starttls") || equalsNoCase(value, "stls")) return TlsMode::StartTls;
  if (equalsNoCase(value, "none")) return TlsMode::None;
  throw Refusal(formatText(Text::UnknownTlsMode, key, value.c_str()));
}

std::optional<SaslTokenLogin::Mechanism> mechanism(const std::string& value, const char* key) {
  if (value.empty()) return std::nullopt;
  SaslTokenLogin::Mechanism found{};
  if (!SaslTokenLogin::fromName(value, found)) {
    throw Refusal(formatText(Text::UnknownAuthMechanism, key, value.c_str()));
  }
  return found;
}

// The access tokens of the built-in sign-in, by client and the refresh
// token the document holds: sessions copy the document, so a refresh token
// that a refresh replaced is still what later copies carry.
struct HeldToken {
  std::string accessToken;
  std::chrono::system_clock::time_point expires;
  std::string refreshToken;  // the newest
};
std::mutex heldMutex;
std::map<std::string, HeldToken>& heldTokens() {
  static std::map<std::string, HeldToken> held;
  return held;
}
RefreshTokenKeeper& keeper() {
  static RefreshTokenKeeper kept;
  return kept;
}

std::string builtInToken(const MailAccount& account, bool afterRefusal,
                         const std::atomic<bool>* quitFlag) {
  const OAuthClient client = oauthClientOf(account);
  if (account.OAuthRefreshToken.empty()) throw Refusal(textOf(Text::OAuthNoRefreshToken));
  const std::string key = client.clientId + '\n' + account.OAuthRefreshToken;
  std::string refreshToken = account.OAuthRefreshToken;
  {
    std::lock_guard lock(heldMutex);
    const auto found = heldTokens().find(key);
    if (found != heldTokens().end()) {
      if (!afterRefusal &&
          found->second.expires - renewalMargin > std::chrono::system_clock::now()) {
        return found->second.accessToken;
      }
      refreshToken = found->second.refreshToken;
    }
  }
  OAuthTokens tokens = refreshAccessToken(client, refreshToken, quitFlag);
  const bool rotated = !tokens.refreshToken.empty() && tokens.refreshToken != refreshToken;
  {
    std::lock_guard lock(heldMutex);
    heldTokens()[key] = {tokens.accessToken, tokens.expires,
                         rotated ? tokens.refreshToken : refreshToken};
  }
  RefreshTokenKeeper keep;
  {
    std::lock_guard lock(heldMutex);
    keep = keeper();
  }
  if (rotated && keep) keep(account, tokens.refreshToken);
  return tokens.accessToken;
}

}  // namespace

TlsMode pop3TlsMode(const MailAccount& account) {
  return tlsMode(account.Pop3Tls, "Pop3Tls", account.POP3SSL, TlsMode::Implicit);
}

TlsMode smtpTlsMode(const MailAccount& account) {
  return tlsMode(account.SmtpTls, "SmtpTls", account.SMTPSSL, TlsMode::StartTls);
}

std::optional<SaslTokenLogin::Mechanism> pop3TokenMechanism(const MailAccount& account) {
  return mechanism(account.Pop3AuthMechanism, "Pop3AuthMechanism");
}

std::optional<SaslTokenLogin::Mechanism> smtpTokenMechanism(const MailAccount& account) {
  return mechanism(account.SmtpAuthMechanism, "SmtpAuthMechanism");
}

bool logsInWithToken(const MailAccount& account) {
  if (account.MailboxProtocol == MailProtocol::Imap) return !account.IMAPAuthMechanism.empty();
  return !account.Pop3AuthMechanism.empty() || !account.SmtpAuthMechanism.empty();
}

std::string pop3Password(const MailAccount& account) {
  if (!account.PasswordCommand.empty()) {
    return runCredentialCommand(account.PasswordCommand, "PasswordCommand");
  }
  return account.Password;
}

std::string smtpPassword(const MailAccount& account) {
  if (!account.SmtpUser) return pop3Password(account);
  if (!account.SmtpPasswordCommand.empty()) {
    return runCredentialCommand(account.SmtpPasswordCommand, "SmtpPasswordCommand");
  }
  return account.SmtpPassword;
}

OAuthClient oauthClientOf(const MailAccount& account) {
  OAuthClient client;
  client.clientId = account.OAuthClientId;
  client.clientSecret = account.OAuthClientSecret;
  oauthPreset(account.OAuthProvider, client.endpoints);
  if (!account.OAuthDeviceUrl.empty()) client.endpoints.deviceUrl = account.OAuthDeviceUrl;
  if (!account.OAuthTokenUrl.empty()) client.endpoints.tokenUrl = account.OAuthTokenUrl;
  if (!account.OAuthScope.empty()) client.endpoints.scope = account.OAuthScope;
  if (client.endpoints.deviceUrl.empty() || client.endpoints.tokenUrl.empty()) {
    throw Refusal(textOf(Text::OAuthNoEndpoints));
  }
  return client;
}

std::string accessToken(const MailAccount& account, bool afterRefusal,
                        const std::atomic<bool>* quitFlag) {
  if (!account.TokenCommand.empty()) {
    return runCredentialCommand(account.TokenCommand, "TokenCommand");
  }
  if (!account.OAuthClientId.empty()) return builtInToken(account, afterRefusal, quitFlag);
  throw Refusal(formatText(Text::NoTokenSource, account.MailAddress.c_str()));
}

void setRefreshTokenKeeper(RefreshTokenKeeper kept) {
  std::lock_guard lock(heldMutex);
  keeper() = std::move(kept);
}

void forgetAccessTokens() {
  std::lock_guard lock(heldMutex);
  heldTokens().clear();
}

}  // namespace qb
