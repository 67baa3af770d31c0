#include "folder/DocumentFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/UniqueFd.h"

namespace qb {
namespace {

std::string resolveLink(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
      return resolved;
    }
  }
  return path;
}

}  // namespace

ReadResult readDocumentFile(const std::string& path, std::string& content) {
  // Far above any settings file; keeps a hostile file from exhausting memory.
  constexpr off_t largestDocument = 64 << 20;
  content.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    return ReadResult::CannotOpen;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return ReadResult::CannotQuerySize;
  }
  if (!S_ISREG(info.st_mode) || info.st_size > largestDocument) {
    errno = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
    return ReadResult::NotMappable;
  }
  if (info.st_size == 0) {
    errno = EINVAL;
    return ReadResult::Empty;
  }
  content.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(fd.get(), content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      if (got == 0) {
        errno = EIO;  // shrunk while being read: the image would not be the file
      }
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (done != content.size()) {
    content.clear();
    return ReadResult::CannotRead;
  }
  return ReadResult::Read;
}

ReplaceResult replaceDocumentFile(const std::string& path, std::string_view content) {
  const std::string target = resolveLink(path);
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  std::string temporary = directory + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return ReplaceResult::CannotCreate;
  }
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) {
      ::unlink(temporary.c_str());
      errno = EINVAL;
      return ReplaceResult::CannotCreate;
    }
    ::fchmod(fd.get(), old.st_mode & 07777);
  }
  const bool complete = writeAll(fd.get(), content) && ::fsync(fd.get()) == 0 && fd.close() &&
                        ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!complete) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return ReplaceResult::WriteFailed;
  }
  // The rename itself lasts once the directory is synced; a failure here
  // leaves a complete file either way.
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());
  }
  return ReplaceResult::Replaced;
}

}  // namespace qb
