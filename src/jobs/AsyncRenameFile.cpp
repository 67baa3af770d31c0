#include "jobs/AsyncRenameFile.h"

#include <cstdio>

#include "core/Logger.h"
#include "core/Texts.h"
#include "jobs/JobOwner.h"
#include "jobs/UploadJobs.h"
#include "mail/MailItem.h"

namespace qb {

AsyncRenameFile::AsyncRenameFile(MailFile& item, const std::string& newName)
    : item_(MailRef<MailFile>(&item)) {
  item.setRenameTarget(newName);
}

AsyncRenameFile::~AsyncRenameFile() = default;

bool AsyncRenameFile::run(JobOwner& window) {
  MailFile& file = *item_;
  if (std::rename(file.fullPath().c_str(), file.newFullPath().c_str()) != 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFilenameRenameError));
    // Nothing was sent: the row gets its old label back and is usable again.
    file.clearRenameTarget();
    window.relabelItem(file);
    window.settleItem(file);
    return false;
  }
  file.swapNames();
  window.queueJob(std::make_unique<FileRenameJob>(window, file));
  window.jobEvent.set();
  return true;
}

}  // namespace qb
