// The rule both folder views apply when a fresh listing replaces their rows.
#pragma once

// The rule both folder views (the window's and the headless one) apply when
// a fresh listing replaces their rows.

#include <vector>

#include "folder/UnsentEdits.h"
#include "mail/MailItem.h"

namespace qb {

// A listed stored file that carries the name of an item still in progress
// (its name, or the other name of a rename under way) is the server-side
// trace of that operation: it shares the kept item's local path, so its
// local file must stay. Such a listed item is released and true returned.
bool dropRelatedTemporaryFile(MailRef<MailFile>& listed,
                              const std::vector<MailRef<MailFile>>& kept);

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
