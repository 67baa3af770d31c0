#include "jobs/ListingMerge.h"

#include <algorithm>
#include <tuple>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"

namespace qb {

bool dropRelatedTemporaryFile(MailRef<MailFile>& listed,
                              const std::vector<MailRef<MailFile>>& kept) {
  // A stranger's file is never what the folder's own operations left.
  if (listed->origin == FileOrigin::Foreign) {
    return false;
  }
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

ListingMerge::ListingMerge(const std::vector<Row>& rows, std::vector<UnsentEdit> unsent)
    : unsent_(std::move(unsent)) {
  for (const Row& row : rows) {
    if (row.inProgress) {
      logText(LogLevel::Info, textOf(Text::JobKeptInIntermediateState),
              row.item->fileName().c_str());
      inProgress_.push_back(row.item);
    } else if (row.item->state() == MailState::Downloaded) {
      downloaded_.push_back(row.item);
    }
  }
  // Stored files of one name share one local path. A row let go here leaves
  // the file there when a row in progress has that path too (the copy of an
  // upload beside a foreign file of its name).
  for (const Row& row : rows) {
    if (row.inProgress) continue;
    const bool pathInUse =
        std::any_of(inProgress_.begin(), inProgress_.end(), [&](const auto& kept) {
          return kept.get() != row.item.get() && kept->fullPath() == row.item->fullPath();
        });
    if (pathInUse) row.item->deleteLocalOnRelease = false;
  }
}

namespace {

bool holdsUnsent(const std::vector<UnsentEdit>& unsent, const MailFile& item) {
  return std::any_of(unsent.begin(), unsent.end(),
                     [&](const UnsentEdit& edit) { return edit.path == item.fullPath(); });
}

}  // namespace

MailRef<MailFile> ListingMerge::place(MailRef<MailFile> listed) {
  if (dropRelatedTemporaryFile(listed, inProgress_)) {
    return {};
  }
  const std::string& name = listed->fileName();
  const auto same = std::find_if(downloaded_.begin(), downloaded_.end(), [&](const auto& item) {
    return item->uidl == listed->uidl && equalsNoCase(item->fileName(), name);
  });
  if (same != downloaded_.end()) {
    // The same mail: the copy downloaded earlier stays, with its watch.
    logMessage(LogLevel::Debug, "%s keeps its downloaded copy", name.c_str());
    listed->deleteLocalOnRelease = false;
    MailRef<MailFile> kept = std::move(*same);
    downloaded_.erase(same);
    kept->olderVersion = listed->olderVersion;  // what this listing knows of its versions
    return kept;
  }
  const bool besideChanged =
      std::any_of(downloaded_.begin(), downloaded_.end(), [&](const auto& item) {
        return equalsNoCase(item->fileName(), name) && holdsUnsent(unsent_, *item);
      });
  if (besideChanged) {
    // Another version of a file whose copy holds changes: shown beside it,
    // its download would write over them.
    logMessage(LogLevel::Debug, "Skip adding %s beside its changed copy", name.c_str());
    listed->deleteLocalOnRelease = false;
    return {};
  }
  if (listed->state() != MailState::Downloaded) {
    for (const UnsentEdit& edit : unsent_) {
      if (edit.path == listed->fullPath() && edit.uidl == listed->uidl) {
        // An earlier process left its changes of this very mail here.
        listed->setState(MailState::Downloaded);
        break;
      }
    }
  }
  return listed;
}

std::vector<ListingMerge::Row> ListingMerge::keptRows() {
  std::vector<Row> rows;
  for (MailRef<MailFile>& item : downloaded_) {
    if (holdsUnsent(unsent_, *item)) {
      logText(LogLevel::Info, textOf(Text::JobKeptWithUnsentChanges), item->fileName().c_str());
      rows.push_back({std::move(item), false});
    }
  }
  downloaded_.clear();
  for (MailRef<MailFile>& item : inProgress_) {
    rows.push_back({std::move(item), true});
  }
  inProgress_.clear();
  return rows;
}

namespace {

// The upload time as a sortable tuple; the day of the week plays no part.
auto uploadTimeOf(const MailFile& file) {
  const SystemTime& t = file.date;
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

}  // namespace

bool takesNameFrom(const MailFile& later, const MailFile& earlier) {
  if (later.origin != earlier.origin) {
    return later.origin > earlier.origin;
  }
  if (later.olderVersion != earlier.olderVersion) {
    return !later.olderVersion;
  }
  return uploadTimeOf(later) >= uploadTimeOf(earlier);
}

}  // namespace qb
