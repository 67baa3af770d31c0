// What the big mail providers need: servers, ports, TLS, login and limits.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Texts.h"

namespace qb {

// One provider's settings as a folder document writes them, and what the
// user must do there first. `folder new` and the account sheet offer them.
struct ProviderPreset {
  const char* id;    // "gmail", as --preset names it
  const char* name;  // "Gmail", as lists show it
  // Account keys and their values (the mailbox's protocol, servers, ports,
  // TLS modes, mechanisms, OAuthProvider, Fragmentation). A provider whose
  // POP3 cannot hold a folder (Gmail's lists a mail once, iCloud has none)
  // reads it over IMAP.
  std::vector<std::pair<const char*, const char*>> keys;
  // The largest mail the provider takes, in MB (files above it go in parts).
  int sizeLimitMB;
  Text needsFirst;  // "turn POP on", "an app password", ...
  // The login: an app password (true) or the provider's OAuth sign-in.
  bool appPassword;
};

const std::vector<ProviderPreset>& providerPresets();
// The preset of `id` (any case), or nullptr.
const ProviderPreset* findProviderPreset(std::string_view id);

// The warning for a folder read over POP3 from `pop3Server` (Gmail's POP3
// lists a fetched mail only once), or Text::Count_.
Text pop3ServerWarning(std::string_view pop3Server);

}  // namespace qb
