// Where downloaded files and mails are kept: below a private per-user
// directory of the system's directory for temporary files.
#include "folder/WorkingDirectories.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "core/Logger.h"
#include "core/RandomText.h"
#include "core/StringFormat.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"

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

// Opens (or makes) the lock file of a directory and takes its lock if free.
bool lockDirectory(const std::string& directory, UniqueFd& lock) {
  const std::string path = directory + "/.lock";
  lock.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    failCreation(path);
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    return true;
  }
  if (errno != EWOULDBLOCK) {
    failCreation(path);
  }
  lock.reset();
  return false;
}

// Private trees whose process ended without removing them (it was killed):
// their lock is free. A tree goes only when its lock file is older than a
// minute (one being made has a fresh one and no lock yet) and no copy in it
// holds changes that are not on the server.
void removeAbandonedTrees(const std::string& accountDirectory, const std::string& own) {
  std::error_code error;
  std::vector<std::string> trees;
  for (const auto& entry : std::filesystem::directory_iterator(accountDirectory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("private-", 0) == 0 && entry.path().string() != own &&
        entry.is_directory(error) && !entry.is_symlink(error)) {
      trees.push_back(entry.path().string());
    }
  }
  if (trees.empty()) {
    return;
  }
  const std::vector<UnsentEdit> unsent =
      UnsentEdits(UnsentEdits::pathFor(accountDirectory)).pending();
  for (const std::string& tree : trees) {
    const std::string below = tree + "/";
    if (std::any_of(unsent.begin(), unsent.end(), [&](const UnsentEdit& edit) {
          return edit.path.compare(0, below.size(), below) == 0;
        })) {
      continue;
    }
    const UniqueFd lock(::open((tree + "/.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!lock.valid() || ::fstat(lock.get(), &info) != 0 || info.st_mtime > ::time(nullptr) - 60 ||
        ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    logMessage(LogLevel::Info, "Removing %s, left by a process that ended", tree.c_str());
    std::filesystem::remove_all(tree, error);
  }
}

}  // namespace

std::shared_ptr<WorkingTreeLock> WorkingTreeLock::take(const std::string& accountDirectory) {
  std::shared_ptr<WorkingTreeLock> tree(new WorkingTreeLock);
  tree->account_ = accountDirectory;
  if (lockDirectory(accountDirectory, tree->lock_)) {
    tree->tree_ = accountDirectory;
    removeAbandonedTrees(accountDirectory, tree->tree_);
    return tree;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string privateTree = accountDirectory + "/private-" +
                                    randomCharacters("abcdefghijklmnopqrstuvwxyz0123456789", 12);
    if (::mkdir(privateTree.c_str(), 0700) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      failCreation(privateTree);
    }
    tree->tree_ = privateTree;  // removed by the destructor from here on
    ensureDirectory(privateTree);
    if (!lockDirectory(privateTree, tree->lock_)) {
      failNotPrivate(privateTree);
    }
    logMessage(LogLevel::Info, "%s is in use by another process; working copies go to %s",
               accountDirectory.c_str(), privateTree.c_str());
    removeAbandonedTrees(accountDirectory, tree->tree_);
    return tree;
  }
  failCreation(accountDirectory + "/private-");
}

bool WorkingTreeLock::copyHeldElsewhere(const std::string& copyPath) const {
  const std::string tree =
      std::filesystem::path(copyPath).parent_path().parent_path().lexically_normal().string();
  if (tree == tree_) {
    return false;
  }
  const UniqueFd lock(::open((tree + "/.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!lock.valid()) {
    return false;  // no lock file: nobody holds that tree
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    return false;  // the descriptor's close gives the lock back
  }
  return errno == EWOULDBLOCK;
}

WorkingTreeLock::~WorkingTreeLock() {
  if (!tree_.empty() && isPrivate()) {
    // Copies with changes the server does not hold yet stay for the next
    // start to offer.
    const std::string below = tree_ + "/";
    for (const UnsentEdit& edit : UnsentEdits(UnsentEdits::pathFor(account_)).pending()) {
      if (edit.path.compare(0, below.size(), below) == 0) {
        logText(LogLevel::Notice, textOf(Text::UnsentEditsTreeKept), tree_.c_str());
        return;
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(tree_, ignored);
  }
}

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
  if (!account.MailAddress.empty()) {
    base += "/" + addressDirectoryName(account.MailAddress);
    ensureDirectory(base);
  }
  const std::string accountBase = base;
  // Saving the document again keeps the tree it has for this account.
  if (!workingTree || workingTree->accountDirectory() != accountBase) {
    workingTree = WorkingTreeLock::take(accountBase);
  }
  base = workingTree->treeDirectory();
  logText(LogLevel::Info, textOf(Text::UseTemporaryDirectory), base.c_str());
  const std::string files = base + "/file";
  const std::string mails = base + "/mail";
  ensureDirectory(files);
  ensureDirectory(mails);
  account.fileDirectory = files;
  account.mailDirectory = mails;
  account.headerCacheFile = accountBase + "/pop3-headers";
  account.unsentEditsFile = UnsentEdits::pathFor(accountBase);
}

}  // namespace qb
