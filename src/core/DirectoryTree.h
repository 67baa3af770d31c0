// Directories made below a base directory for a relative path, never through a link.
#pragma once

#include <sys/types.h>

#include <string>

namespace qb {

// Makes the directories of `relative`'s parent below `base` (which must
// exist), each new one with `mode` (less the umask). Every component is
// opened with O_NOFOLLOW: a link found on the way, or an entry that is not a
// directory, ends it with false and errno set (ENOTDIR, ELOOP), so the file
// that follows is made inside `base` or not at all. `relative` is a stored
// name in its safe form (no "..", no leading "/"); a name without "/" needs
// nothing and gives true.
bool makeParentDirectories(const std::string& base, const std::string& relative, mode_t mode);

}  // namespace qb
