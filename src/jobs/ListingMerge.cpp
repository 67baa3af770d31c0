#include "jobs/ListingMerge.h"

#include <algorithm>

#include "core/AsciiCase.h"
#include "core/Logger.h"

namespace qb {

bool dropRelatedTemporaryFile(MailRef<MailFile>& listed,
                              const std::vector<MailRef<MailFile>>& kept) {
  const std::string& name = listed->fileName();
  const bool related = std::any_of(kept.begin(), kept.end(), [&](const MailRef<MailFile>& item) {
    return equalsNoCase(name, item->fileName()) ||
           (!item->newFileName().empty() && equalsNoCase(name, item->newFileName()));
  });
  if (!related) {
    return false;
  }
  logMessage(LogLevel::Debug, "Skip adding %s, since it's tmp related file", name.c_str());
  listed->deleteLocalOnRelease = false;
  listed = {};
  return true;
}

}  // namespace qb
