#include "jobs/LocalCopy.h"

#include <cerrno>
#include <cstring>

#include "core/DirectoryTree.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"

namespace qb {

bool copyLocalFileTo(const MailBase& item, const std::filesystem::path& target,
                     std::string* failure) {
  // Written beside the target and renamed over it once complete: a full disk
  // or an interruption leaves the old target as it was, and a link planted
  // at the target is replaced, never written through. The copy keeps the
  // local copy's last-write time (the stored file's own).
  // The folder's own executable file stays executable for whoever may read
  // it; a stranger's mail cannot make its file a program.
  mode_t mode = ordinaryFileMode();
  if (const auto* file = dynamic_cast<const MailFile*>(&item);
      file != nullptr && file->executable && file->origin == FileOrigin::Own) {
    mode |= (mode & 0444) >> 2;
  }
  if (!copyFileReplacing(item.fullPath(), target.string(), mode)) {
    const int error = errno;
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCopyFile),
                           item.fullPath().c_str(), target.c_str());
    if (failure != nullptr) {
      *failure = formatText(Text::JobFailedToCopyFile, item.fullPath().c_str(), target.c_str()) +
                 " : " + std::strerror(error);
    }
    return false;
  }
  return true;
}

CopyLocalFile::CopyLocalFile(MailBase& item, std::string destination, Copied copied,
                             std::string relativeName)
    : item_(MailRef<MailBase>(&item)),
      destination_(std::move(destination)),
      copied_(std::move(copied)),
      relativeName_(std::move(relativeName)) {}

CopyLocalFile::~CopyLocalFile() = default;

bool CopyLocalFile::run(JobOwner&) {
  std::string failure;
  const bool done = copy(failure);
  if (copied_) {
    copied_(done, failure);
  }
  return done;
}

void CopyLocalFile::downloadFailed(JobOwner&) {
  if (copied_) {
    copied_(false, {});
  }
}

bool CopyLocalFile::copy(std::string& failure) {
  if (destination_.empty()) {
    return true;
  }
  std::filesystem::path target = destination_;
  if (destination_.back() == '/') {
    // A stored name with a path gets its directories below the destination,
    // never through a link found there.
    const std::string& name = relativeName_.empty() ? item_->fileName() : relativeName_;
    if (!makeParentDirectories(destination_, name, 0777)) {
      const int error = errno;
      target /= name;
      failure = formatText(Text::JobFailedToCopyFile, item_->fullPath().c_str(), target.c_str()) +
                " : " + std::strerror(error);
      logText(LogLevel::Error, "%s", failure.c_str());
      return false;
    }
    target /= name;
  }
  return copyLocalFileTo(*item_, target, &failure);
}

}  // namespace qb
