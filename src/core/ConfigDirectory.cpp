#include "core/ConfigDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qb {

std::string configurationDirectory() {
  if (const char* config = ::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return config;
  }
  if (const char* home = ::getenv("HOME"); home != nullptr && *home == '/') {
    return std::string(home) + "/.config";
  }
  return {};
}

bool makeOwnDirectory(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    errno = ENOTDIR;
    return false;
  }
  return ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace qb
