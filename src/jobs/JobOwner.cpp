// The window operations every job owner shares: queueing, the document lock, the update check.
#include "jobs/JobOwner.h"

#include <algorithm>

#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/MailboxJobs.h"
#include "jobs/NumberText.h"
#include "jobs/Operation.h"
#include "jobs/UploadJobs.h"
#include "mail/MailItem.h"
#include "net/MailStore.h"
#include "net/SocketUtil.h"

namespace qb {

// Connects the window's side with the job queue: it guards the document, queues jobs and passes
// their outcomes on. A finished job's record is held until its pass ends, when it learns how the
// session closed. Changed local copies go through a row mark first, then into the queue, and
// jobEvent is set last, so a woken worker finds the job there.
JobOwner::JobOwner(FolderDocument& document) : document_(document) {}
JobOwner::~JobOwner() = default;

MailAccount JobOwner::accountCopy() const {
  std::lock_guard lock(documentLock_);
  return document_.account;
}

void JobOwner::setDocument(const FolderDocument& next) {
  changeDocument([&](FolderDocument& document) { document.assign(next); });
}

// The change runs with documentLock_ held, so it should not call accountCopy or changeDocument
// again. The counter goes up after the change is complete, so a new count stands for a document
// already changed.
void JobOwner::changeDocument(const std::function<void(FolderDocument&)>& change) {
  {
    std::lock_guard lock(documentLock_);
    change(document_);
  }
  ++documentChanges_;
}

std::string JobOwner::hostName() const { return SocketUtil::lookUpHostName(); }

void JobOwner::downloadFinished(MailRef<AsyncWindowJob> followUp) {
  // The posted call owns a reference to followUp until it has run. It also uses this owner, so a
  // derived class has to drop pending calls before it is destroyed.
  executor().post([this, followUp = std::move(followUp)] {
    logText(LogLevel::Info, textOf(Text::JobDownloadFinished));
    followUp->markReady();
    followUp->run(*this);
  });
}

void JobOwner::jobFinished(const ThreadJob& job, int result) {
  // Only jobs that reached Done wait for the end of the pass; other outcomes are not touched by
  // it.
  if (job.operation().outcome().state == OperationState::Done) {
    std::lock_guard lock(passLock_);
    doneInPass_.push_back(job.operation().record());
  }
  jobEnded(job, result);
  outcomesChanged();
}

void JobOwner::passFinished(bool clean, const std::string& failure) {
  std::vector<std::shared_ptr<OperationRecord>> done;
  {
    std::lock_guard lock(passLock_);
    // Swapping empties the list under the lock, and the records are told outside it. A job that
    // finishes meanwhile is collected for the next pass.
    done.swap(doneInPass_);
  }
  for (const auto& record : done) {
    record->sessionEnded(clean, failure);
  }
  ++passes_;
  outcomesChanged();
}

void JobOwner::jobQueued(const ThreadJob&) {}
void JobOwner::jobStarted(const ThreadJob&) {}

void JobOwner::queueJob(std::unique_ptr<ThreadJob> job) {
  if (job) {
    // Told before the add, since the job is moved into the queue and may no longer be reachable
    // through this pointer.
    jobQueued(*job);
  }
  queue.add(std::move(job));
}

void JobOwner::mailboxChanged() {
  // A listing still in the queue will show this change too, so several notices in a row lead to
  // one job.
  if (queue.holds(JobKind::List)) return;
  logText(LogLevel::Info, textOf(Text::JobMailboxChanged));
  queueJob(std::make_unique<GetFileListJob>(*this));
  jobEvent.set();
}

void JobOwner::watchProcess(int processFd, MailFile& item) {
  logText(LogLevel::Info, textOf(Text::JobProcessWatched), item.fileName().c_str());
  watchList.add(processFd, item);
}

bool JobOwner::checkForUpdate(MailFile& item) {
  logMessage(LogLevel::Debug2, "Check for update of %s", item.fileName().c_str());
  if (item.state() != MailState::Downloaded) {
    return false;
  }
  // While an upload of this file is under way a second one would race it for
  // the same superseded mail and leave a stray copy on the server; the sweep
  // looks at the file again once the row is settled. The row is tested,
  // the file compared and the row marked in one step.
  timespec storedTime = item.lastWriteTime();
  const Marking marking = markInProgressIfIdle(item, [&] {
    // Read before hasChanged, which notes the copy's new time. The journal needs the earlier one,
    // the time that belongs to the stored version.
    storedTime = item.lastWriteTime();
    if (!item.hasChanged()) {
      logMessage(LogLevel::Debug, "%s not updated", item.fileName().c_str());
      return false;
    }
    return true;
  });
  switch (marking) {
    case Marking::NotShown:
      logText(LogLevel::Error, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return false;
    case Marking::InProgress:
      logMessage(LogLevel::Debug, "%s is in progress; checked later", item.fileName().c_str());
      return false;
    case Marking::Declined:
      return false;
    case Marking::Marked:
      break;
  }
  logText(LogLevel::Info, textOf(Text::JobFileIsUpdated), item.fileName().c_str());
  // Journaled before the job is queued, so the change is on record even if the upload never
  // completes.
  noteUnsentEdit(item, storedTime);
  queueJob(std::make_unique<FileReplaceJob>(*this, item));
  jobEvent.set();
  return true;
}

// An empty journal path means that no journal is kept for this item. The entry pairs the copy's
// path with the uidl and time of the version it was edited from.
void noteUnsentEdit(const MailFile& item, const timespec& storedTime) {
  if (item.unsentEditsJournal.empty()) {
    return;
  }
  UnsentEdit edit;
  edit.path = item.fullPath();
  edit.name = item.fileName();
  edit.uidl = item.uidl;
  edit.storedTime = storedTime;
  edit.noted = static_cast<std::int64_t>(std::time(nullptr));
  UnsentEdits(item.unsentEditsJournal).note(edit);
}

bool JobOwner::uploadChangedCopy(MailFile& item) {
  if (item.state() != MailState::Downloaded) {
    return false;
  }
  // The check notes the copy's time, so the monitor does not send it again.
  if (markInProgressIfIdle(item, [&] {
        // Called for its side effect alone; the result is ignored and the copy goes up whether or
        // not it differs. No journal entry is written on this path.
        item.hasChanged();
        return true;
      }) != Marking::Marked) {
    return false;
  }
  logText(LogLevel::Info, textOf(Text::JobFileIsUpdated), item.fileName().c_str());
  queueJob(std::make_unique<FileReplaceJob>(*this, item));
  jobEvent.set();
  return true;
}

std::string JobOwner::countStatusText(ViewKind view, int count) const {
  std::string text =
      formatText(view == ViewKind::Mail ? Text::JobStatusMails : Text::JobStatusFiles, count);
  const std::int64_t total = serverTotalBytes.load();
  // A negative total counts as not known and is left out; zero is shown.
  if (total >= 0) {
    text += formatText(Text::JobStatusServerTotal,
                       formatGroupedNumber(static_cast<std::uint64_t>(total)).c_str());
  }
  const std::int64_t used = serverQuotaUsed.load();
  const std::int64_t limit = serverQuotaLimit.load();
  if (used >= 0 && limit > 0) {
    // Use above the limit shows as 0 free: with a limit of 1000 and 1200 used, the difference of
    // -200 would otherwise turn into a huge unsigned number. With 300 used the text says 700 of
    // 1000.
    const auto free = static_cast<std::uint64_t>(std::max<std::int64_t>(limit - used, 0));
    text += formatText(Text::JobStatusServerFree, formatGroupedNumber(free).c_str(),
                       formatGroupedNumber(static_cast<std::uint64_t>(limit)).c_str());
  }
  return text;
}

}  // namespace qb
