#include "shell/DownloadFollowUps.h"

#include <unistd.h>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "jobs/Pop3Jobs.h"

namespace qb::shell {

bool itemsOfRows(JobOwner& window, ViewKind view, const std::vector<int>& rows,
                 std::vector<MailRef<MailBase>>& items) {
  for (int row : rows) {
    MailRef<MailBase> item = window.itemAt(row, view);
    if (!item) {
      return false;
    }
    if (view == ViewKind::File && window.isInProgress(row)) {
      logText(LogLevel::Notice, textOf(Text::JobNotYetDownloadable), item->fileName().c_str());
      continue;
    }
    items.push_back(std::move(item));
  }
  return true;
}

void queueDownload(JobOwner& window, MailBase& item, MailRef<AsyncWindowJob> followUp) {
  window.queueJob(std::make_unique<FileDownloadJob>(window, item, std::move(followUp)));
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
