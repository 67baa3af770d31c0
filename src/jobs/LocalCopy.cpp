#include "jobs/LocalCopy.h"

#include <cerrno>

#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"

namespace qb {

bool copyLocalFileTo(const MailBase& item, const std::filesystem::path& target) {
  // Written beside the target and renamed over it once complete: a full disk
  // or an interruption leaves the old target as it was, and a link planted
  // at the target is replaced, never written through. The copy keeps the
  // local copy's last-write time (the stored file's own).
  if (!copyFileReplacing(item.fullPath(), target.string(), ordinaryFileMode())) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCopyFile),
                           item.fullPath().c_str(), target.c_str());
    return false;
  }
  return true;
}

CopyLocalFile::CopyLocalFile(MailBase& item, std::string destination,
                             std::function<void(bool)> copied)
    : item_(MailRef<MailBase>(&item)),
      destination_(std::move(destination)),
      copied_(std::move(copied)) {}

CopyLocalFile::~CopyLocalFile() = default;

bool CopyLocalFile::run(JobOwner&) {
  const bool done = copy();
  if (copied_) {
    copied_(done);
  }
  return done;
}

void CopyLocalFile::downloadFailed(JobOwner&) {
  if (copied_) {
    copied_(false);
  }
}

bool CopyLocalFile::copy() {
  if (destination_.empty()) {
    return true;
  }
  std::filesystem::path target = destination_;
  if (destination_.back() == '/') {
    target /= item_->fileName();
  }
  return copyLocalFileTo(*item_, target);
}

}  // namespace qb
