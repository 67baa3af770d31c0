#include "jobs/FolderFlows.h"

#include <cstdio>
#include <set>

#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "folder/WorkingDirectories.h"
#include "jobs/AsyncRenameFile.h"
#include "jobs/FolderModel.h"
#include "jobs/JobOwner.h"
#include "jobs/MailboxJobs.h"
#include "jobs/UploadJobs.h"
#include "mail/SafeFileName.h"

namespace qb {
namespace {

using Mark = JobOwner::Mark;
using Marking = JobOwner::Marking;

// Overwrite and Skip settle one file and are forgotten; these three are kept in batch.standing for
// the files that follow.
bool standsForTheBatch(OverwriteAnswer answer) {
  return answer == OverwriteAnswer::OverwriteAll || answer == OverwriteAnswer::SkipAll ||
         answer == OverwriteAnswer::Cancel;
}

// An operation that does not go ahead, logged at `level`.
template <typename... Args>
PreparedJob notGoingAhead(LogLevel level, ErrorCategory category, Text text, Args... args) {
  std::string message = formatText(text, args...);
  logMessage(level, "%s", message.c_str());
  return {nullptr, Operation::refused(category, std::move(message))};
}

// One whose reason is logged already (as an error).
PreparedJob notGoingAhead(ErrorCategory category) {
  const Logger* logger = Logger::instance();
  return {nullptr, Operation::refused(category, logger != nullptr ? logger->lastError() : "")};
}

// The job with its own operation.
PreparedJob going(std::unique_ptr<ThreadJob> job) {
  Operation operation = job->operation();
  return {std::move(job), std::move(operation)};
}

}  // namespace

OverwriteAnswer PolicyQuestions::askOverwrite(const std::string&, bool) {
  switch (overwrite_) {
    case Overwrite::Replace:
      return OverwriteAnswer::Overwrite;
    case Overwrite::Skip:
      return OverwriteAnswer::Skip;
    case Overwrite::Refuse:
      break;
  }
  return OverwriteAnswer::Refuse;
}

PreparedJob FolderFlows::prepareUpload(const std::string& sourcePath, Batch& batch,
                                       const std::string& storedName) {
  const std::string name = uploadNameOf(sourcePath, storedName);
  if (name.empty()) {
    return notGoingAhead(ErrorCategory::Other);
  }
  const MailRef<MailFile> stored = owner_.findFileByName(name);
  // To a document without a key, a file signed by a key it lacks may be the
  // folder's own from before its key was lost: an upload beside it would
  // double the name, a replacement could drop the user's file. Neither
  // happens.
  const bool keyLost = owner_.document().account.FolderKey.empty();
  if (stored && stored->origin == FileOrigin::Foreign && stored->signedFile && keyLost) {
    questions_.reportRefusal(formatText(Text::JobSignedByUnknownKey, name.c_str()));
    return {};
  }
  // Nothing of the folder's own carries the name when only a stranger's file
  // does (unsigned, or signed by another folder's key): the upload goes
  // beside it, which stays as it is.
  if (stored && stored->origin == FileOrigin::Foreign) {
    logText(LogLevel::Notice,
            textOf(stored->signedFile ? Text::JobOtherKeysFileStays : Text::JobForeignFileStays),
            name.c_str());
    if (stored->state() == MailState::Downloaded) {
      stored->setState(MailState::NotDownloaded);  // the local path becomes the upload's
    }
  }
  if (!stored || stored->origin == FileOrigin::Foreign) {
    logText(LogLevel::Info, textOf(Text::JobUploadFile), sourcePath.c_str());
    auto item = makeMail<MailFile>(owner_.document().account.fileDirectory, name);
    item->unsentEditsJournal = owner_.document().account.unsentEditsFile;
    if (!copyToWorkingDirectory(sourcePath, *item)) {
      item->deleteLocalOnRelease = false;  // a file of that name that was there stays
      return notGoingAhead(ErrorCategory::Other);
    }
    auto job = std::make_unique<FileUploadJob>(owner_, *item);
    owner_.addUploadRow(std::move(item));
    return going(std::move(job));
  }

  if (owner_.markOf(*stored) == Mark::InProgress) {
    return notGoingAhead(LogLevel::Warning, ErrorCategory::Busy, Text::JobCannotOverwriteNow,
                         name.c_str());
  }
  OverwriteAnswer answer;
  if (batch.standing == OverwriteAnswer::SkipAll) {
    return notGoingAhead(LogLevel::Info, ErrorCategory::Exists, Text::JobSkippedBySkipAll,
                         sourcePath.c_str());
  }
  if (batch.standing) {
    answer = *batch.standing;
  } else {
    answer = questions_.askOverwrite(sourcePath, batch.onlyFile);
    if (batch.onlyFile && answer != OverwriteAnswer::Overwrite &&
        answer != OverwriteAnswer::Refuse) {
      answer = OverwriteAnswer::Skip;
    }
  }
  if (standsForTheBatch(answer)) {
    batch.standing = answer;
  }
  if (answer == OverwriteAnswer::Cancel) {
    return notGoingAhead(LogLevel::Notice, ErrorCategory::Exists, Text::JobAllUploadsCancelled);
  }
  if (answer == OverwriteAnswer::Refuse) {
    return notGoingAhead(LogLevel::Notice, ErrorCategory::Exists, Text::JobUploadRefusedExists,
                         name.c_str());
  }
  if (answer != OverwriteAnswer::Overwrite && answer != OverwriteAnswer::OverwriteAll) {
    return notGoingAhead(LogLevel::Info, ErrorCategory::Exists, Text::JobUploadSkipped,
                         sourcePath.c_str());
  }
  // Marked before its copy is replaced: the question took a while, and the
  // monitor may have started a re-upload of the row meanwhile.
  switch (owner_.markInProgressIfIdle(*stored)) {
    case Marking::Marked:
      break;
    case Marking::NotShown:
      return notGoingAhead(LogLevel::Warning, ErrorCategory::NotFound, Text::JobCannotFindItem,
                           name.c_str());
    default:
      return notGoingAhead(LogLevel::Warning, ErrorCategory::Busy, Text::JobCannotOverwriteNow,
                           name.c_str());
  }
  stored->setState(MailState::NotDownloaded);
  if (!copyToWorkingDirectory(sourcePath, *stored)) {
    owner_.settleItem(*stored);
    return notGoingAhead(ErrorCategory::Other);
  }
  // The user's overwrite: no own version of the name is left behind.
  return going(std::make_unique<FileReplaceJob>(owner_, *stored, true));
}

std::vector<std::string> windowsNameWarnings(const std::string& name) {
  const WindowsNameProblems problems = windowsNameProblems(name);
  std::vector<std::string> warnings;
  if (!problems.characters.empty()) {
    std::string listed;
    // Builds a list separated by blanks: the characters ':' and '?' give ": ?", with no blank
    // before the first.
    for (const char c : problems.characters) {
      listed += listed.empty() ? "" : " ";
      listed += c;
    }
    warnings.push_back(formatText(Text::JobWindowsNameCharacters, name.c_str(), listed.c_str()));
  }
  if (problems.trailingDotOrBlank) {
    warnings.push_back(formatText(Text::JobWindowsNameTrailing, name.c_str()));
  }
  if (problems.deviceName) {
    warnings.push_back(formatText(Text::JobWindowsNameDevice, name.c_str()));
  }
  return warnings;
}

void FolderFlows::ensureFolderKey() {
  if (!owner_.document().account.FolderKey.empty()) {
    return;
  }
  // Files signed by a key the document does not hold mean the key was lost
  // (the Windows program leaves it out of a plain document it writes anew):
  // a new key would make them foreign for good. The user restores it.
  const unsigned signedElsewhere = filesSignedByAnotherKey(owner_.fileEntries());
  if (signedElsewhere != 0) {
    logText(LogLevel::Warning, textOf(Text::JobFolderKeyMissing), signedElsewhere);
    return;
  }
  // A document from before folder keys gets one with its first upload; kept
  // only once the file has it, or the folder's next listing would not know
  // its own files.
  owner_.changeDocument([](FolderDocument& document) {
    document.account.FolderKey = FolderDocument::newFolderKey();
    if (document.path.empty() || !document.save()) {
      logText(LogLevel::Warning, textOf(Text::JobFolderKeyNotSaved));
      document.account.FolderKey.clear();
    }
  });
}

FolderFlows::Uploads FolderFlows::upload(const std::vector<std::string>& sourcePaths,
                                         std::optional<OverwriteAnswer> preset,
                                         const std::vector<std::string>& storedNames) {
  const auto storedNameOf = [&](std::size_t i) {
    return i < storedNames.size() ? storedNames[i] : std::string();
  };
  ensureFolderKey();
  Batch batch{sourcePaths.size() == 1, preset};
  // A Linux name may be one a Windows installation cannot save: asked once
  // for the whole batch, before anything is copied.
  std::vector<std::string> problems;
  std::set<std::string> unsavable;
  for (std::size_t i = 0; i < sourcePaths.size(); ++i) {
    const std::string& path = sourcePaths[i];
    for (std::string& warning : windowsNameWarnings(uploadNameOf(path, storedNameOf(i)))) {
      problems.push_back(std::move(warning));
      unsavable.insert(path);
    }
  }
  const bool uploadUnsavable =
      problems.empty() || questions_.uploadNamesWindowsCannotSave(problems);
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  std::vector<Operation> operations;
  for (std::size_t i = 0; i < sourcePaths.size(); ++i) {
    const std::string& path = sourcePaths[i];
    if (!uploadUnsavable && unsavable.count(path) != 0) {
      logText(LogLevel::Info, textOf(Text::JobUploadSkipped), path.c_str());
      continue;
    }
    PreparedJob step = prepareUpload(path, batch, storedNameOf(i));
    if (batch.standing == OverwriteAnswer::Cancel) {
      break;
    }
    if (step.job) {
      jobs.push_back(std::move(step.job));
      operations.push_back(std::move(step.operation));
    }
  }
  Uploads result;
  if (batch.standing == OverwriteAnswer::Cancel) {
    // Nothing is sent, so nothing would end the marks. A replaced copy is
    // not the stored version (nor the user's edit: it was just copied in), so
    // it goes, as after a failed upload, and the next download fetches the
    // stored one.
    result.cancelled = true;
    for (auto& job : jobs) {
      MailFile& file = static_cast<FileUploadJob&>(*job).item();
      if (dynamic_cast<FileReplaceJob*>(job.get()) != nullptr) {
        file.deleteLocal();
        owner_.settleItem(file);
      } else {
        owner_.removeItem(file, true);
      }
    }
    owner_.updateStatusText();
    return result;
  }
  for (auto& job : jobs) {
    result.items.push_back(MailRef<MailFile>(&static_cast<FileUploadJob&>(*job).item()));
  }
  result.operations = std::move(operations);
  queue(std::move(jobs));
  return result;
}

// An item that is not shown passes just as an idle one does; only the in-progress mark holds a
// download back.
bool FolderFlows::downloadable(const MailBase& item) {
  if (owner_.markOf(item) == Mark::InProgress) {
    logText(LogLevel::Notice, textOf(Text::JobNotYetDownloadable), item.fileName().c_str());
    return false;
  }
  return true;
}

PreparedJob FolderFlows::prepareDownload(MailBase& item, MailRef<AsyncWindowJob> followUp) {
  if (!downloadable(item)) {
    return {nullptr, Operation::refused(ErrorCategory::Busy, formatText(Text::JobNotYetDownloadable,
                                                                        item.fileName().c_str()))};
  }
  return going(std::make_unique<FileDownloadJob>(owner_, item, std::move(followUp)));
}

PreparedJob FolderFlows::prepareDelete(MailBase& item) {
  if (owner_.markOf(item) == Mark::InProgress) {
    return notGoingAhead(LogLevel::Notice, ErrorCategory::Busy, Text::JobCannotDeleteNow,
                         item.fileName().c_str());
  }
  logText(LogLevel::Info, textOf(Text::JobGoingToDelete), item.fileName().c_str());
  // Stored files of one name share one local path: the copy there may be
  // the other's (opened, perhaps edited), so deleting this one leaves it.
  if (auto* file = dynamic_cast<MailFile*>(&item)) {
    for (const JobOwner::FileEntry& entry : owner_.fileEntries()) {
      if (entry.item.get() != file && entry.item->fullPath() == file->fullPath()) {
        file->deleteLocalOnRelease = false;
      }
    }
  }
  return going(std::make_unique<DeleteFileJob>(owner_, item));
}

PreparedJob FolderFlows::refuseRename(ErrorCategory category, const std::string& reason) {
  questions_.reportRefusal(reason);
  return {nullptr, Operation::refused(category, reason)};
}

PreparedJob FolderFlows::prepareRename(MailFile& item, const std::string& newName) {
  const std::string busy = formatText(Text::JobCannotRenameNow, item.fileName().c_str());
  if (owner_.markOf(item) == Mark::InProgress) {
    return refuseRename(ErrorCategory::Busy, busy);
  }
  if (item.origin == FileOrigin::Foreign) {
    // Sent again under a new name it would carry the folder's tag.
    return refuseRename(ErrorCategory::Other,
                        formatText(Text::JobCannotRenameForeign, item.fileName().c_str()));
  }
  if (const std::string refusal = renameRefusal(newName); !refusal.empty()) {
    return refuseRename(ErrorCategory::Other, refusal);
  }
  if (owner_.findFileByName(newName)) {
    return refuseRename(
        ErrorCategory::Exists,
        formatText(Text::JobNameAlreadyExists, newName.c_str(), item.fileName().c_str()));
  }
  if (owner_.markInProgressIfIdle(item) != Marking::Marked) {
    return refuseRename(ErrorCategory::Busy, busy);
  }
  // The download starts the operation; the upload under the new name ends it.
  const Operation operation = Operation::start();
  auto job = std::make_unique<FileDownloadJob>(owner_, item,
                                               makeMail<AsyncRenameFile>(item, newName, operation));
  job->continues(operation);
  job->endsLater();
  return going(std::move(job));
}

PreparedJob FolderFlows::prepareUnsentUpload(const UnsentEdit& edit) {
  const FolderDocument& document = owner_.document();
  const auto refused = [](ErrorCategory category, std::string refusal) {
    return PreparedJob{nullptr, Operation::refused(category, std::move(refusal))};
  };
  if (document.workingTree && document.workingTree->copyHeldElsewhere(edit.path)) {
    return refused(ErrorCategory::Busy,
                   formatText(Text::JobUnsentHeldElsewhere, edit.name.c_str(), edit.path.c_str()));
  }
  const MailRef<MailFile> stored = owner_.findFileByName(edit.name);
  if (!stored) {
    // The stored file is gone: the changes are all that is left of it.
    auto item = makeMail<MailFile>(document.account.fileDirectory, edit.name);
    item->unsentEditsJournal = document.account.unsentEditsFile;
    if (!copyToWorkingDirectory(edit.path, *item)) {
      item->deleteLocalOnRelease = false;
      return refused(ErrorCategory::Other,
                     formatText(Text::JobUnsentNotCopied, edit.name.c_str(), edit.path.c_str()));
    }
    auto job = std::make_unique<FileUploadJob>(owner_, *item);
    job->settlesJournalOf(edit.path);
    owner_.addUploadRow(std::move(item));
    return going(std::move(job));
  }
  if (stored->uidl != edit.uidl) {
    return refused(ErrorCategory::Exists,
                   formatText(Text::JobUnsentStoredChanged, edit.name.c_str(), edit.path.c_str()));
  }
  const bool ownCopy = stored->fullPath() == edit.path;
  if (owner_.markInProgressIfIdle(*stored, [&] {
        if (ownCopy) {
          stored->hasChanged();  // noted, so the monitor does not send it again
        }
        return true;
      }) != Marking::Marked) {
    return refused(ErrorCategory::Busy, formatText(Text::JobCannotOverwriteNow, edit.name.c_str()));
  }
  if (!ownCopy) {
    stored->setState(MailState::NotDownloaded);
    if (!copyToWorkingDirectory(edit.path, *stored)) {
      owner_.settleItem(*stored);
      return refused(ErrorCategory::Other,
                     formatText(Text::JobUnsentNotCopied, edit.name.c_str(), edit.path.c_str()));
    }
  }
  auto job = std::make_unique<FileReplaceJob>(owner_, *stored);
  job->settlesJournalOf(edit.path);
  return going(std::move(job));
}

std::size_t FolderFlows::queue(std::vector<std::unique_ptr<ThreadJob>> jobs) {
  std::size_t queued = 0;
  for (auto& job : jobs) {
    if (job) {
      owner_.queueJob(std::move(job));
      ++queued;
    }
  }
  // Set after the last job is in, so one wake-up covers them all; with nothing queued the event is
  // left alone.
  if (queued > 0) {
    owner_.jobEvent.set();
  }
  return queued;
}

}  // namespace qb
