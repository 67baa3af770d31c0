#include "net/Sasl.h"

#include "core/AsciiCase.h"
#include "core/Texts.h"
#include "core/VisibleText.h"
#include "mail/Converter.h"
#include "net/JsonFields.h"

namespace qb {

SaslTokenLogin::SaslTokenLogin(Mechanism mechanism, std::string user, std::string host, int port)
    : mechanism_(mechanism), user_(std::move(user)), host_(std::move(host)), port_(port) {}

const char* SaslTokenLogin::name() const {
  return mechanism_ == Mechanism::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
}

bool SaslTokenLogin::fromName(std::string_view text, Mechanism& mechanism) {
  if (equalsNoCase(text, "xoauth2")) {
    mechanism = Mechanism::XOAuth2;
    return true;
  }
  if (equalsNoCase(text, "oauthbearer")) {
    mechanism = Mechanism::OAuthBearer;
    return true;
  }
  return false;
}

std::string SaslTokenLogin::initialResponse(const std::string& token) const {
  std::string message;
  if (mechanism_ == Mechanism::XOAuth2) {
    // "user=" user ^A "auth=Bearer " token ^A ^A
    message = "user=" + user_ + "\x01" + "auth=Bearer " + token + "\x01\x01";
  } else {
    // RFC 7628 section 3.1: the GS2 header with the authorization identity
    // ("," and "=" escaped as RFC 5801 asks), then key-value pairs.
    std::string identity;
    for (const char c : user_) {
      if (c == ',') {
        identity += "=2C";
      } else if (c == '=') {
        identity += "=3D";
      } else {
        identity += c;
      }
    }
    message = "n,a=" + identity + ",\x01" + "host=" + host_ + "\x01" +
              "port=" + std::to_string(port_) + "\x01" + "auth=Bearer " + token + "\x01\x01";
  }
  return base64EncodeString(message);
}

std::string SaslTokenLogin::answerChallenge(std::string_view challenge) {
  std::string decoded(challenge);
  while (!decoded.empty() &&
         (decoded.back() == '\r' || decoded.back() == '\n' || decoded.back() == ' ')) {
    decoded.pop_back();
  }
  base64DecodeInPlace(decoded);
  // RFC 7628 section 3.2.2: {"status":..., "scope":..., ...}.
  if (const auto fields = readJsonFields(decoded)) {
    if (const auto found = fields->find("status"); found != fields->end()) {
      status_ = visibleControls(found->second);
    }
    if (const auto found = fields->find("scope"); found != fields->end()) {
      scope_ = visibleControls(found->second);
    }
  }
  return mechanism_ == Mechanism::OAuthBearer ? "AQ==" : "";
}

std::string SaslTokenLogin::refusalText(const std::string& serverLine) const {
  const std::string line = visibleControls(serverLine);
  if (status_.empty() && scope_.empty()) {
    return formatText(Text::TokenRefused, name(), line.c_str());
  }
  return formatText(Text::TokenRefusedWithStatus, name(), status_.c_str(),
                    scope_.empty() ? "-" : scope_.c_str(), line.c_str());
}

}  // namespace qb
