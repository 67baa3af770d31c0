// Scrambling of the passwords a folder document stores.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The pass phrase under which the folder document keeps its passwords
// (Password, SmtpPassword, PassPhrase). A build setting (QB_SCRAMBLE_PASS_PHRASE):
// every build that is to read the same documents must use the same value.
// Scrambling hides a password from a casual look only; anyone with this
// value can reverse it.
extern const std::string_view scramblePassPhrase;

// RC4 under scramblePassPhrase, then base64 on one line: an n-byte password
// gives 4 * ceil(n / 3) characters, the empty password the empty text.
// `scrambled` is emptied first and stays empty on failure. Nothing of the
// password reaches the log.
bool scramblePassword(std::string_view password, std::string& scrambled);

// The reverse. Characters outside the base64 alphabet (line breaks, blanks)
// are skipped and decoding goes on past "="; only a failing decryption is
// an error. `password` is emptied first and stays empty on failure.
bool descramblePassword(std::string_view scrambled, std::string& password);

}  // namespace qb
