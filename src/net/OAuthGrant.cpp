#include "net/OAuthGrant.h"

#include <charconv>
#include <thread>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "core/VisibleText.h"
#include "net/Errors.h"
#include "net/HttpsClient.h"
#include "net/JsonFields.h"

namespace qb {
namespace {

using Fields = std::map<std::string, std::string>;

Fields readAnswer(const HttpResponse& response, const std::string& url) {
  auto fields = readJsonFields(response.body);
  if (!fields) {
    throw Refusal(formatText(Text::OAuthEndpointError, url.c_str(), response.status,
                             visibleControls(response.body.substr(0, 200)).c_str()));
  }
  return std::move(*fields);
}

std::string field(const Fields& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

int numberField(const Fields& fields, const char* name, int fallback) {
  const std::string text = field(fields, name);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data() && value >= 0 ? value : fallback;
}

// The provider's error and its description, shown as they came.
std::string errorText(const Fields& fields) {
  std::string text = field(fields, "error");
  const std::string description = field(fields, "error_description");
  if (!description.empty()) text += ": " + description.substr(0, 300);
  return visibleControls(text);
}

FormFields clientFields(const OAuthClient& client) {
  FormFields form{{"client_id", client.clientId}};
  if (!client.clientSecret.empty()) form.emplace_back("client_secret", client.clientSecret);
  return form;
}

OAuthTokens tokensFrom(const Fields& fields, const std::string& url, int status) {
  OAuthTokens tokens;
  tokens.accessToken = field(fields, "access_token");
  if (tokens.accessToken.empty()) {
    throw Refusal(formatText(Text::OAuthEndpointError, url.c_str(), status, "no access_token"));
  }
  tokens.refreshToken = field(fields, "refresh_token");
  const int lifetime = numberField(fields, "expires_in", -1);
  tokens.expires = lifetime < 0 ? std::chrono::system_clock::time_point::max()
                                : std::chrono::system_clock::now() + std::chrono::seconds(lifetime);
  return tokens;
}

// Waits `seconds` of ticks, watching the quit flag.
void waitSeconds(int seconds, const std::atomic<bool>* quitFlag) {
  for (int i = 0; i < seconds; ++i) {
    if (quitFlag != nullptr && quitFlag->load()) throw TimeToQuit();
    std::this_thread::sleep_for(timing().tick);
  }
}

}  // namespace

bool oauthPreset(std::string_view provider, OAuthEndpoints& endpoints) {
  if (provider == "google") {
    // developers.google.com/identity/protocols/oauth2/limited-input-device;
    // the whole-mailbox scope is the one POP3, IMAP and SMTP take.
    endpoints = {"https://oauth2.googleapis.com/device/code", "https://oauth2.googleapis.com/token",
                 "https://mail.google.com/"};
    return true;
  }
  if (provider == "microsoft") {
    // learn.microsoft.com: "Authenticate an IMAP, POP or SMTP connection
    // using OAuth"; offline_access brings the refresh token.
    endpoints = {"https://login.microsoftonline.com/common/oauth2/v2.0/devicecode",
                 "https://login.microsoftonline.com/common/oauth2/v2.0/token",
                 "https://outlook.office.com/POP.AccessAsUser.All "
                 "https://outlook.office.com/IMAP.AccessAsUser.All "
                 "https://outlook.office.com/SMTP.Send offline_access"};
    return true;
  }
  return false;
}

DeviceAuthorization requestDeviceCode(const OAuthClient& client,
                                      const std::atomic<bool>* quitFlag) {
  FormFields form = clientFields(client);
  form.emplace_back("scope", client.endpoints.scope);
  const std::string& url = client.endpoints.deviceUrl;
  const HttpResponse response = httpsPostForm(url, form, "OAuthDeviceUrl", quitFlag);
  const Fields fields = readAnswer(response, url);
  DeviceAuthorization authorization;
  authorization.deviceCode = field(fields, "device_code");
  authorization.userCode = visibleControls(field(fields, "user_code"));
  // Google names it verification_url.
  authorization.verificationUri = field(fields, "verification_uri");
  if (authorization.verificationUri.empty()) {
    authorization.verificationUri = field(fields, "verification_url");
  }
  authorization.verificationUri = visibleControls(authorization.verificationUri);
  authorization.verificationUriComplete =
      visibleControls(field(fields, "verification_uri_complete"));
  authorization.expiresIn = numberField(fields, "expires_in", 600);
  authorization.interval = std::max(1, numberField(fields, "interval", 5));
  if (response.status != 200 || authorization.deviceCode.empty() ||
      authorization.userCode.empty() || authorization.verificationUri.empty()) {
    throw Refusal(formatText(Text::OAuthEndpointError, url.c_str(), response.status,
                             errorText(fields).c_str()));
  }
  return authorization;
}

OAuthTokens pollDeviceToken(const OAuthClient& client, const DeviceAuthorization& authorization,
                            const std::atomic<bool>* quitFlag) {
  const std::string& url = client.endpoints.tokenUrl;
  int interval = authorization.interval;
  int waited = 0;
  while (true) {
    waitSeconds(interval, quitFlag);
    waited += interval;
    FormFields form = clientFields(client);
    form.emplace_back("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
    form.emplace_back("device_code", authorization.deviceCode);
    const HttpResponse response = httpsPostForm(url, form, "OAuthTokenUrl", quitFlag);
    const Fields fields = readAnswer(response, url);
    if (response.status == 200) return tokensFrom(fields, url, response.status);
    const std::string error = field(fields, "error");
    if (error == "authorization_pending") {
      if (waited > authorization.expiresIn) throw Refusal(textOf(Text::OAuthCodeExpired));
      continue;
    }
    if (error == "slow_down") {
      // Section 3.5: the interval grows by 5 seconds for this and every
      // later request.
      interval += 5;
      continue;
    }
    if (error == "access_denied") throw Refusal(textOf(Text::OAuthDenied));
    if (error == "expired_token") throw Refusal(textOf(Text::OAuthCodeExpired));
    throw Refusal(formatText(Text::OAuthGrantFailed, errorText(fields).c_str()));
  }
}

OAuthTokens refreshAccessToken(const OAuthClient& client, const std::string& refreshToken,
                               const std::atomic<bool>* quitFlag) {
  const std::string& url = client.endpoints.tokenUrl;
  FormFields form = clientFields(client);
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", refreshToken);
  if (!client.endpoints.scope.empty()) form.emplace_back("scope", client.endpoints.scope);
  const HttpResponse response = httpsPostForm(url, form, "OAuthTokenUrl", quitFlag);
  const Fields fields = readAnswer(response, url);
  if (response.status != 200) {
    throw Refusal(formatText(Text::OAuthRefreshRefused, errorText(fields).c_str()));
  }
  logMessage(LogLevel::Info, "OAuth access token renewed at %s", url.c_str());
  return tokensFrom(fields, url, response.status);
}

}  // namespace qb
