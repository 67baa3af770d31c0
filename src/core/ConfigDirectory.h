// Where the programs keep the user's own files: $XDG_CONFIG_HOME, else ~/.config.
#pragma once

#include <string>

namespace qb {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; empty when
// neither names one.
std::string configurationDirectory();

// Makes the directory and its missing parents (each 0700, as the XDG base
// directory rules ask) and keeps the directory itself owner-only. False, with
// errno set, when it cannot be made or is not a directory of this user's (a
// link included).
bool makeOwnDirectory(const std::string& path);

}  // namespace qb
