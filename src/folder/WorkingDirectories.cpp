// Where downloaded files and mails are kept: below a private per-user
// directory of the system's directory for temporary files.
#include "folder/WorkingDirectories.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/Logger.h"
#include "core/StringFormat.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"

namespace qb {
namespace {

[[noreturn]] void failCreation(const std::string& directory) {
  logTextWithSystemError(LogLevel::Critical, textOf(Text::FailedToCreateTemporaryDirectoryAt),
                         directory.c_str());
  throw std::runtime_error(textOf(Text::FailedToCreateTemporaryDirectory));
}

[[noreturn]] void failNotPrivate(const std::string& directory) {
  const std::string message = formatText(Text::WorkingDirectoryNotPrivate, directory.c_str());
  logMessage(LogLevel::Critical, "%s", message.c_str());
  throw std::runtime_error(message);
}

// Creates the directory with mode 0700, or accepts an existing one that is
// a real directory (not a link) of this user that nobody else can write to:
// the files below it are written from mail data, so nobody else may put
// anything there.
void ensureDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    failCreation(directory);
  }
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    failCreation(directory);
  }
  if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    failNotPrivate(directory);
  }
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    failCreation(directory);
  }
}

// The base lies in a directory that every user can write to: it is used only
// when it is a real directory of this user, and it is kept closed to others.
void ensurePrivateBase(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    failCreation(directory);
  }
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    failCreation(directory);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    failNotPrivate(directory);
  }
  if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
    failCreation(directory);
  }
}

}  // namespace

std::string addressDirectoryName(std::string_view address) {
  std::string name;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : c;
  }
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) {
    std::replace(name.begin(), name.end(), '.', '_');
  }
  constexpr size_t longestName = 255;
  if (name.size() > longestName) {
    size_t cut = longestName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    name.resize(cut);
  }
  return name;
}

std::string privateBaseDirectory(const std::string& temporaryDirectory) {
  std::string base = temporaryDirectory;
  if (base.empty() || base.back() != '/') {
    base += '/';
  }
  return base + "Quillbox-" + std::to_string(::geteuid());
}

void FolderDocument::prepareWorkingDirectories() {
  const char* fromEnvironment = ::getenv("TMPDIR");
  std::string temporary =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
  char resolved[PATH_MAX];
  if (::realpath(temporary.c_str(), resolved) != nullptr) {
    temporary = resolved;
  } else {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToConvertLongFileName),
                           temporary.c_str());
  }

  std::string base = privateBaseDirectory(temporary);
  ensurePrivateBase(base);
  if (!MailAddress.empty()) {
    base += "/" + addressDirectoryName(MailAddress);
    ensureDirectory(base);
  }
  logText(LogLevel::Info, textOf(Text::UseTemporaryDirectory), base.c_str());
  const std::string files = base + "/file";
  const std::string mails = base + "/mail";
  ensureDirectory(files);
  ensureDirectory(mails);
  fileDirectory = files;
  mailDirectory = mails;
  headerCacheFile = base + "/pop3-headers";
}

}  // namespace qb
