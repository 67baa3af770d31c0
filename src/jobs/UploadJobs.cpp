#include "jobs/UploadJobs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/DirectoryTree.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"
#include "folder/UnsentEdits.h"
#include "jobs/JobOwner.h"
#include "jobs/MailboxJobs.h"
#include "mail/MailItem.h"
#include "mail/SafeFileName.h"
#include "net/Errors.h"
#include "net/FileSets.h"

namespace qb {

std::string uploadNameOf(const std::string& sourcePath, const std::string& storedName) {
  struct stat attributes {};
  if (::stat(sourcePath.c_str(), &attributes) != 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobCannotRetrieveAttributes),
                           sourcePath.c_str());
    return {};
  }
  if (S_ISDIR(attributes.st_mode)) {
    logText(LogLevel::Notice, textOf(Text::JobIsDirectory), sourcePath.c_str());
    return {};
  }
  if (!storedName.empty()) {
    return makeSafeStoredName(storedName);
  }
  return makeSafeFileName(std::filesystem::path(sourcePath).filename().string());
}

bool copyToWorkingDirectory(const std::string& sourcePath, MailFile& item) {
  const std::string& localPath = item.fullPath();
  struct stat attributes {};
  item.executable = ::stat(sourcePath.c_str(), &attributes) == 0 && (attributes.st_mode & S_IXUSR);
  // Beside the local path and renamed over it: never through a link planted
  // there, and an old copy stays whole until the new one is. The copy keeps
  // the source's last-write time, which the mail carries as X-QB-LastUpdate;
  // it is the user's to read and write whatever the source's mode.
  if (!makeParentDirectories(item.directory(), item.fileName(), 0700) ||
      !copyFileReplacing(sourcePath, localPath, 0600)) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCopyToWorkingDirectory),
                           sourcePath.c_str(), localPath.c_str());
    return false;
  }
  item.noteLocalCopy();
  logMessage(LogLevel::Debug, "Copied to local working directory as %s", localPath.c_str());
  return true;
}

int FileUploadJob::run(FileCatalog& catalog) {
  MailFile& file = item();
  file.parts.clear();
  file.setId.clear();
  // The version sent is the one the copy has now; a change made while it is
  // read is newer, and its journal entry stays after the confirmation.
  const std::string journaled = journaledCopy_.empty() ? file.fullPath() : journaledCopy_;
  timespec sentTime{};
  const bool timeKnown = regularFileTime(journaled, sentTime);
  FileCatalog::PartsLeft partsLeft;
  try {
    catalog.upload(file, partsLeft);
  } catch (...) {
    // The parts of a set that went before one failed are removed again.
    if (!partsLeft.accepted.empty() || !partsLeft.uncertain.empty()) {
      owner_.queueJob(std::make_unique<DropSentPartsJob>(
          owner_, file, std::move(partsLeft.accepted), std::move(partsLeft.uncertain)));
      owner_.jobEvent.set();
    }
    throw;
  }
  operation().record()->sent();
  auto confirmation = std::make_unique<ConfirmUploadJob>(owner_, file, superseded_);
  if (timeKnown) {
    confirmation->settlesJournal(journaled, sentTime);
  }
  handOn(*confirmation);
  owner_.queueJob(std::move(confirmation));
  owner_.jobEvent.set();
  return jobDone;
}

void FileUploadJob::onFailure() { owner_.removeItem(item(), true); }

// A foreign file's mail is never the version a re-upload supersedes: it stays.
FileReplaceJob::FileReplaceJob(JobOwner& owner, MailFile& item)
    : FileUploadJob(
          owner, item,
          item.origin == FileOrigin::Foreign ? std::vector<std::string>() : storedUidls(item)) {}

void FileReplaceJob::onFailure() {
  MailFile& file = item();
  if (file.state() == MailState::Downloaded) {
    // A re-upload of a copy the user edited in place: that copy is the only
    // one of the edits, so it stays (the stored mail is untouched).
    logText(LogLevel::Notice, textOf(Text::JobEditsKeptAfterFailedUpload), file.fileName().c_str());
  } else {
    // A copy of a file uploaded from elsewhere: the next download fetches the
    // stored version again.
    file.deleteLocal();
  }
  owner_.settleItem(file);
  logText(LogLevel::Notice, textOf(Text::JobFailedToUploadFile), file.fileName().c_str());
}

FileRenameJob::FileRenameJob(JobOwner& owner, MailFile& item)
    : FileUploadJob(owner, item, storedUidls(item)) {}

void FileRenameJob::onFailure() {
  MailFile& file = item();
  if (std::rename(file.fullPath().c_str(), file.newFullPath().c_str()) != 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFilenameRenameError));
    // The mail under the old name is still stored and the local copy keeps the
    // new name; the row stops being in progress so the file stays usable.
    file.clearRenameTarget();
    owner_.settleItem(file);
    return;
  }
  file.swapNames();
  file.clearRenameTarget();
  owner_.relabelItem(file);
  owner_.settleItem(file);
  logText(LogLevel::Notice, textOf(Text::JobRevertFilename));
}

}  // namespace qb
