// OAuth 2.0 for the mail logins: the device authorization grant and refresh tokens.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace qb {

// Where a provider signs its users in, and what a mail client asks for.
struct OAuthEndpoints {
  std::string deviceUrl;  // RFC 8628 section 3.1
  std::string tokenUrl;   // RFC 6749 section 3.2
  std::string scope;
};

// The public endpoints and mail scopes of "google" and "microsoft"; false
// for any other name.
bool oauthPreset(std::string_view provider, OAuthEndpoints& endpoints);

// The client the user or the organisation registered at the provider.
struct OAuthClient {
  std::string clientId;
  std::string clientSecret;  // empty for a public client
  OAuthEndpoints endpoints;
};

// The provider's answer to a device authorization request (RFC 8628
// section 3.2).
struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::string verificationUriComplete;  // may be empty
  int expiresIn = 600;                  // seconds
  int interval = 5;                     // seconds between polls
};

struct OAuthTokens {
  std::string accessToken;
  std::string refreshToken;  // empty when the provider kept the old one
  // When the access token ends; the far future when the provider did not say.
  std::chrono::system_clock::time_point expires;
};

// RFC 8628 section 3.1. Throws the ErrorException family.
DeviceAuthorization requestDeviceCode(const OAuthClient& client,
                                      const std::atomic<bool>* quitFlag = nullptr);

// RFC 8628 section 3.4/3.5: polls the token endpoint until the user signed
// in, every `interval` seconds (5 more after each slow_down); Refusal when
// the user refused, the code expired or the provider answered another
// error. A second is timing().tick, so tests poll fast.
OAuthTokens pollDeviceToken(const OAuthClient& client, const DeviceAuthorization& authorization,
                            const std::atomic<bool>* quitFlag = nullptr);

// RFC 6749 section 6: a new access token (and perhaps a new refresh token)
// for `refreshToken`; Refusal with the provider's error when it is refused.
OAuthTokens refreshAccessToken(const OAuthClient& client, const std::string& refreshToken,
                               const std::atomic<bool>* quitFlag = nullptr);

}  // namespace qb
