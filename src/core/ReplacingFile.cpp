#include "core/ReplacingFile.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/RandomText.h"

namespace qb {
namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open(const std::string& target) {
  discard();
  target_ = target;
  const std::string directory = directoryOf(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name =
        directory + "/.quillbox-" + randomCharacters("abcdefghijklmnopqrstuvwxyz0123456789", 12);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_.reset(fd);
      temporary_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

bool ReplacingFile::commit(mode_t mode, const timespec* lastWrite, bool mayReplace) {
  if (temporary_.empty()) {
    errno = EBADF;
    return false;
  }
  bool ok = ::fchmod(file_.get(), mode) == 0;
  if (ok && lastWrite != nullptr) {
    const timespec times[2] = {{0, UTIME_OMIT}, *lastWrite};
    ok = ::futimens(file_.get(), times) == 0;
  }
  ok = file_.close() && ok;
  if (ok) {
    ok = mayReplace ? ::rename(temporary_.c_str(), target_.c_str()) == 0
                    : ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                                  RENAME_NOREPLACE) == 0;
  }
  if (ok) {
    temporary_.clear();
    return true;
  }
  discard();
  return false;
}

void ReplacingFile::discard() {
  file_.reset();
  if (!temporary_.empty()) {
    const int saved = errno;
    ::unlink(temporary_.c_str());
    errno = saved;
    temporary_.clear();
  }
}

mode_t ordinaryFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
      break;
    }
  }
  return 0666 & ~mask;
}

bool copyFileReplacing(const std::string& source, const std::string& target, mode_t mode) {
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  ReplacingFile out;
  if (!out.open(target)) {
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    if (!writeAll(out.fd(), std::string_view(buffer, static_cast<size_t>(got)))) {
      return false;
    }
  }
  return out.commit(mode, &info.st_mtim);
}

}  // namespace qb
