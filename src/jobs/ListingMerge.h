// The rule both folder views apply when a fresh listing replaces their rows.
#pragma once

// The rule both folder views (the window's and the headless one) apply when
// a fresh listing replaces their rows.

#include <string>
#include <vector>

#include "core/AsciiCase.h"
#include "mail/MailItem.h"

namespace qb {

// A listed stored file that carries the name of an item still in progress
// (its name, or the other name of a rename under way) is the server-side
// trace of that operation: it shares the kept item's local path, so its
// local file must stay. Such a listed item is released and true returned.
bool dropRelatedTemporaryFile(MailRef<MailFile>& listed,
                              const std::vector<MailRef<MailFile>>& kept);

// Stored files may share a name (ignoring case): a replace interrupted
// between the new mail and the old one's deletion leaves both, and anyone
// can mail the account a file. Both are listed; a name stands for the newest
// upload (the Date of its mail), between equal dates the one listed later.
// Whether `later`, listed after `earlier`, takes the name from it.
bool takesNameFrom(const MailFile& later, const MailFile& earlier);

// The file of the rows (in row order) that the name stands for; none when
// no row carries the name.
template <typename Rows, typename ItemOf>
MailFile* fileNamed(const Rows& rows, const std::string& name, ItemOf itemOf) {
  MailFile* chosen = nullptr;
  for (const auto& row : rows) {
    MailFile* file = itemOf(row);
    if (file != nullptr && equalsNoCase(file->fileName(), name) &&
        (chosen == nullptr || takesNameFrom(*file, *chosen))) {
      chosen = file;
    }
  }
  return chosen;
}

}  // namespace qb
