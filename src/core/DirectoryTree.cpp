#include "core/DirectoryTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/UniqueFd.h"

namespace qb {

bool makeParentDirectories(const std::string& base, const std::string& relative, mode_t mode) {
  const size_t last = relative.rfind('/');
  if (last == std::string::npos) {
    return true;
  }
  UniqueFd directory(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) {
    return false;
  }
  size_t start = 0;
  while (start < last) {
    const size_t slash = relative.find('/', start);
    const std::string component = relative.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == "." || component == "..") {
      errno = EINVAL;
      return false;
    }
    if (::mkdirat(directory.get(), component.c_str(), mode) != 0 && errno != EEXIST) {
      return false;
    }
    UniqueFd next(::openat(directory.get(), component.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      return false;
    }
    directory = std::move(next);
  }
  return true;
}

}  // namespace qb
