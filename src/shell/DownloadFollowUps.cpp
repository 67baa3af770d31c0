// Taking rows out of the window: their items, their downloads and the watch of a viewer.
#include "shell/DownloadFollowUps.h"

#include <unistd.h>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "jobs/FolderFlows.h"
#include "jobs/ThreadJob.h"

namespace qb::shell {

bool itemsOfRows(DesktopWindow& window, ViewKind view, const std::vector<int>& rows,
                 std::vector<MailRef<MailBase>>& items) {
  for (int row : rows) {
    MailRef<MailBase> item = window.itemAt(row, view);
    if (!item) {
      return false;
    }
    if (window.flows().downloadable(*item)) {
      items.push_back(std::move(item));
    }
  }
  return true;
}

void queueDownload(DesktopWindow& window, MailBase& item, MailRef<AsyncWindowJob> followUp) {
  if (auto job = window.flows().prepareDownload(item, std::move(followUp)).job) {
    window.jobs().queueJob(std::move(job));
  }
}

void watchLaunchedProcess(JobOwner& window, MailBase& item, int processFd) {
  auto* file = dynamic_cast<MailFile*>(&item);
  if (processFd >= 0 && file != nullptr) {
    window.watchProcess(processFd, *file);
  } else {
    UniqueFd unwatched(processFd);  // nothing to watch it for
  }
}

}  // namespace qb::shell
