/*
 * Tests an account's logins, signs in to a provider by device code and keeps renewed refresh
 * tokens. Results come back as exit codes, and an ErrorException from the network layer is turned
 * into a one-line report here. deviceSignIn only changes the document in memory, while the keeper
 * set by keepRefreshTokensIn also saves it. That keeper holds a reference to the document, so the
 * document must live as long as tokens can be renewed.
 */
#include "cli/AccountSetup.h"

#include <cstdio>
#include <mutex>

#include "folder/FolderDocument.h"
#include "net/AccountSecrets.h"
#include "net/Errors.h"
#include "net/MailStore.h"
#include "net/OAuthGrant.h"
#include "net/SocketUtil.h"

namespace qb::cli {

int tryLogins(const MailAccount& account) {
  try {
    tryStoreLogins(account, {nullptr, nullptr, SocketUtil::lookUpHostName()},
                   [](const char* protocol, const std::string& address) {
                     std::fprintf(
                         stderr, "%s\n",
                         formatText(Text::CliLoginWorked, protocol, address.c_str()).c_str());
                   });
  } catch (const ErrorException& error) {
    return fail(Text::CliLoginFailed, oneLine(error.message).c_str());
  }
  return exitOk;
}

// A token command or a stored refresh token already provides a way to log in, and without a client
// id there is nothing to sign in with.
bool needsDeviceSignIn(const MailAccount& account) {
  return logsInWithToken(account) && account.TokenCommand.empty() &&
         !account.OAuthClientId.empty() && account.OAuthRefreshToken.empty();
}

int deviceSignIn(FolderDocument& document) {
  try {
    const OAuthClient client = oauthClientOf(document.account);
    const DeviceAuthorization authorization = requestDeviceCode(client);
    // The complete address is preferred when the provider sends one; the plain address is the
    // fallback, and the code is printed in either case.
    const std::string& where = authorization.verificationUriComplete.empty()
                                   ? authorization.verificationUri
                                   : authorization.verificationUriComplete;
    std::printf(
        "%s\n",
        formatText(Text::OAuthSignInPrompt, where.c_str(), authorization.userCode.c_str()).c_str());
    // Polling blocks for a long time, and a piped standard output would otherwise hold the prompt
    // back until the end.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", formatText(Text::OAuthWaiting, authorization.expiresIn).c_str());
    const OAuthTokens tokens = pollDeviceToken(client, authorization);
    // An answer with an access token alone would not last beyond its expiry, so it counts as a
    // failure and the document stays unchanged.
    if (tokens.refreshToken.empty()) {
      return fail(Text::OAuthGrantFailed, "no refresh_token");
    }
    document.account.OAuthRefreshToken = tokens.refreshToken;
    forgetAccessTokens();
  } catch (const ErrorException& error) {
    return reportFailure(oneLine(error.message));
  }
  std::fprintf(stderr, "%s\n", textOf(Text::OAuthSignedIn));
  return exitOk;
}

void keepRefreshTokensIn(FolderDocument& document) {
  setRefreshTokenKeeper([&document](const MailAccount&, const std::string& token) {
    // One lock for every keeper set here: two threads that renew at once must not interleave the
    // assignment and the save.
    static std::mutex saving;
    const std::lock_guard lock(saving);
    document.account.OAuthRefreshToken = token;
    if (!document.path.empty()) {
      document.save();
    }
  });
}

}  // namespace qb::cli
