#include "jobs/ListingMerge.h"

#include <algorithm>
#include <tuple>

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

namespace {

// The upload time as a sortable tuple; the day of the week plays no part.
auto uploadTimeOf(const MailFile& file) {
  const SystemTime& t = file.date;
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

}  // namespace

bool takesNameFrom(const MailFile& later, const MailFile& earlier) {
  return uploadTimeOf(later) >= uploadTimeOf(earlier);
}

}  // namespace qb
