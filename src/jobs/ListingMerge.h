// The rule both folder views apply when a fresh listing replaces their rows.
#pragma once

// The rule both folder views (the window's and the headless one) apply when
// a fresh listing replaces their rows.

#include <string>
#include <vector>

#include "core/AsciiCase.h"
#include "folder/UnsentEdits.h"
#include "mail/MailItem.h"

namespace qb {

// A listed stored file that carries the name of an item still in progress
// (its name, or the other name of a rename under way) is the server-side
// trace of that operation: it shares the kept item's local path, so its
// local file must stay. Such a listed item is released and true returned.
// A foreign file of the name is another stored file and stays listed.
bool dropRelatedTemporaryFile(MailRef<MailFile>& listed,
                              const std::vector<MailRef<MailFile>>& kept);

// Stored files may share a name (ignoring case): a replace interrupted
// between the new mail and the old one's deletion leaves both, and anyone
// can mail the account a file. Both are listed; a name stands for the
// folder's own file before one not signed before a foreign one (FileOrigin),
// a current version before an older one (MailFile::olderVersion), then for
// the newest upload (the Date of its mail), between equal dates the one
// listed later. Whether `later`, listed after `earlier`, takes the name
// from it.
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
// One merge of a fresh listing into the rows it replaces. Besides the rows
// in progress, the downloaded copies survive it: a Downloaded row whose mail
// is listed again (the same name and UIDL) takes the listed item's place, so
// its local copy, its watch and the file an editor has open stay; a copy
// with changes not yet on the server (the journal of unsent changes) stays
// as a row of its own even when its mail is gone, and a listed file of its
// name is not shown beside it (the two would share the local path). A
// listed file whose local copy holds such changes from an earlier process
// (the journal names it, for the same mail) starts as Downloaded with them.
class ListingMerge {
 public:
  struct Row {
    MailRef<MailFile> item;
    bool inProgress;
  };
  // The rows before the merge, and the journal's copies with unsent changes.
  ListingMerge(const std::vector<Row>& rows, std::vector<UnsentEdit> unsent);

  // What takes the listed item's row: the item, the old row's copy of the
  // same mail, or none (the trace of a row kept).
  MailRef<MailFile> place(MailRef<MailFile> listed);
  // The rows after the listed ones: changed copies whose mail is not listed
  // (idle), then the rows in progress, in their old order.
  std::vector<Row> keptRows();

 private:
  std::vector<MailRef<MailFile>> inProgress_;
  std::vector<MailRef<MailFile>> downloaded_;  // idle Downloaded rows not yet placed
  std::vector<UnsentEdit> unsent_;
};

}  // namespace qb
