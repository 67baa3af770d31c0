#include "jobs/AsyncRenameFile.h"

#include <cstdio>
#include <string_view>

#include "core/Logger.h"
#include "core/Texts.h"
#include "jobs/JobOwner.h"
#include "jobs/UploadJobs.h"
#include "mail/MailItem.h"
#include "mail/SafeFileName.h"

namespace qb {

std::string renameRefusal(const std::string& newName) {
  for (const char c : newName) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\"<>|*?\\/:").find(c) != std::string_view::npos) {
      return formatText(Text::JobImproperLetter, newName.c_str(), c);
    }
  }
  if (makeSafeFileName(newName) != newName) {
    return formatText(Text::JobImproperFileName, newName.c_str());
  }
  return {};
}

AsyncRenameFile::AsyncRenameFile(MailFile& item, const std::string& newName, Operation operation)
    : item_(MailRef<MailFile>(&item)), operation_(std::move(operation)) {
  item.setRenameTarget(newName);
}

AsyncRenameFile::~AsyncRenameFile() = default;

bool AsyncRenameFile::run(JobOwner& window) {
  MailFile& file = *item_;
  if (std::rename(file.fullPath().c_str(), file.newFullPath().c_str()) != 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFilenameRenameError));
    takeBack(window);
    if (operation_) {
      const Logger* logger = Logger::instance();
      operation_.record()->fail(ErrorCategory::Other,
                                logger != nullptr ? logger->lastError() : std::string());
    }
    return false;
  }
  file.swapNames();
  auto upload = std::make_unique<FileRenameJob>(window, file);
  if (operation_) {
    upload->continues(operation_);
  }
  window.queueJob(std::move(upload));
  window.jobEvent.set();
  return true;
}

void AsyncRenameFile::downloadFailed(JobOwner& window) { takeBack(window); }

void AsyncRenameFile::takeBack(JobOwner& window) {
  MailFile& file = *item_;
  file.clearRenameTarget();
  window.relabelItem(file);
  window.settleItem(file);
}

}  // namespace qb
