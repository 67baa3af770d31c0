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

}  // namespace qb
