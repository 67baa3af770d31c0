// The SASL token mechanisms, XOAUTH2 and OAUTHBEARER, apart from any protocol.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// An OAuth 2.0 bearer-token login in one of the two SASL forms the big
// providers take: OAUTHBEARER (RFC 7628) and Google's XOAUTH2. A session
// (SMTP AUTH, POP3 AUTH, IMAP AUTHENTICATE) sends the mechanism's name
// with initialResponse(); when the server answers with a challenge instead
// of success, that challenge is the RFC 7628 error (a JSON object): the
// session hands it to answerChallenge(), sends the line it returns, reads
// the server's final refusal and throws TokenRefused with refusalText().
class SaslTokenLogin {
 public:
  enum class Mechanism { XOAuth2, OAuthBearer };

  // `host` and `port` are the server's, which OAUTHBEARER names.
  SaslTokenLogin(Mechanism mechanism, std::string user, std::string host, int port);

  Mechanism mechanism() const { return mechanism_; }
  // "XOAUTH2" or "OAUTHBEARER".
  const char* name() const;
  // The client's first message with `token`, base64-encoded. It holds the
  // token: it is sent with SocketUtil::sendCredentialLine or as a secret
  // command argument, never traced.
  std::string initialResponse(const std::string& token) const;

  // Reads the server's error challenge (base64 text, as after "334 " or
  // "+ ") and returns the client's answer line: RFC 7628 section 3.2.3
  // asks for a single %x01 (base64 "AQ=="); XOAUTH2 for the empty response.
  std::string answerChallenge(std::string_view challenge);
  // What the challenge said: the status ("invalid_token", "401") and the
  // scope the server wants; empty when it did not say.
  const std::string& status() const { return status_; }
  const std::string& scope() const { return scope_; }

  // The error a session throws for a refused token: "the token was refused"
  // with the status and scope, and the server's last line.
  std::string refusalText(const std::string& serverLine) const;

  // Mechanism names as the document writes them ("xoauth2",
  // "oauthbearer"); false when `text` names neither.
  static bool fromName(std::string_view text, Mechanism& mechanism);

 private:
  Mechanism mechanism_;
  std::string user_;
  std::string host_;
  int port_;
  std::string status_;
  std::string scope_;
};

}  // namespace qb
