#include "jobs/LocalCopy.h"

#include <cerrno>

#include "core/Logger.h"
#include "core/Texts.h"

namespace qb {

bool copyLocalFileTo(const MailBase& item, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::copy_file(item.fullPath(), target,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    errno = error.value();
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCopyFile),
                           item.fullPath().c_str(), target.c_str());
    return false;
  }
  return true;
}

}  // namespace qb
