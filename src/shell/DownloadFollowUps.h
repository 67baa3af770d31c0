// Taking rows out of the window: their items, their downloads and the watch of a viewer.
#pragma once

#include <vector>

#include "jobs/AsyncWindowJob.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "shell/DesktopWindow.h"

namespace qb::shell {

// The items of the given rows of a view that may be taken out, in row order:
// a file-view row still being uploaded is left out with its notice. False
// when a row has no item (itemAt has logged why).
bool itemsOfRows(DesktopWindow& window, ViewKind view, const std::vector<int>& rows,
                 std::vector<MailRef<MailBase>>& items);

// Queues the folder flow's download of the item that runs followUp when the
// local copy is there; takes over the reference (and drops it when the item
// cannot be downloaded now). Does not set jobEvent.
void queueDownload(DesktopWindow& window, MailBase& item, MailRef<AsyncWindowJob> followUp);

// Hands a process that opened the item's local copy to the watch list (a
// stored file is uploaded again when changed); closes it for anything else.
void watchLaunchedProcess(JobOwner& window, MailBase& item, int processFd);

}  // namespace qb::shell
