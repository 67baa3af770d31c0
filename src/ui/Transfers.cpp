// The uploads and downloads the window shows, as the jobs report them.
#include "ui/Transfers.h"

#include <algorithm>

#include "core/Logger.h"
#include "jobs/MailboxJobs.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

// Keeps the rows for uploads and downloads and moves them from state to state as jobs report.
// reportOf() turns a job into a report; queued(), started() and finished() then find the
// unfinished row by the report's key, while progress() has no key and goes to the row that
// started() marked as running. An upload that is sent but not yet confirmed keeps its row, which
// the confirmation job later completes. Changes are announced through the changed signal, and
// cancelling only sets the job's flag.
QString megabytes(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1);
}

}  // namespace

// A job of another kind, or one without an item, comes back with isTransfer not set. The item's
// address becomes the key that ties later reports to the same row.
TransferReport reportOf(const ThreadJob& job) {
  TransferReport report;
  switch (job.kind()) {
    case JobKind::Upload:
    case JobKind::Replace:
    case JobKind::Rename:
      break;
    case JobKind::Confirm:
      report.confirmation = true;
      break;
    case JobKind::Download:
      report.direction = Transfer::Direction::Download;
      break;
    default:
      return report;
  }
  MailBase* item = job.movedItem();
  if (item == nullptr) {
    return report;
  }
  report.isTransfer = true;
  report.name = QString::fromStdString(item->fileName());
  report.size = item->size == MailBase::unknownSize ? 0 : item->size;
  report.key = item;
  report.cancel = job.cancelFlag();
  report.operation = job.operation();
  if (job.kind() == JobKind::Download) {
    // Only a follow-up that can wait for another download is kept for Retry.
    AsyncWindowJob* followUp = static_cast<const FileDownloadJob&>(job).followUp();
    // A download with no follow-up can be retried as well. With one that is not repeatable,
    // retryItem stays empty too.
    if (followUp == nullptr || followUp->repeatable()) {
      report.retryItem = MailRef<MailBase>(item);
      report.followUp = MailRef<AsyncWindowJob>(followUp);
    }
  }
  return report;
}

// The key is only compared, never followed. Finished rows are passed over, so a new transfer of
// the same item gets a row of its own and leaves the old result standing.
Transfer* TransferList::open(const void* key) {
  for (Transfer& t : transfers_) {
    if (t.key == key && !t.finished()) {
      return &t;
    }
  }
  return nullptr;
}

const Transfer* TransferList::find(int id) const {
  for (const Transfer& t : transfers_) {
    if (t.id == id) {
      return &t;
    }
  }
  return nullptr;
}

const Transfer* TransferList::forItem(const void* key) const {
  for (const Transfer& t : transfers_) {
    if (t.key == key && !t.finished()) {
      return &t;
    }
  }
  return nullptr;
}

void TransferList::queued(const TransferReport& report) {
  Transfer* t = open(report.key);
  if (t == nullptr) {
    Transfer fresh;
    fresh.id = nextId_++;
    fresh.direction = report.direction;
    fresh.name = report.name;
    fresh.size = report.size;
    fresh.key = report.key;
    fresh.sourcePath = report.sourcePath;
    // New rows go to the front, and trim() relies on this order to drop the oldest.
    transfers_.push_front(std::move(fresh));
    t = &transfers_.front();
  }
  if (t->direction == Transfer::Direction::Download) {
    // A second download of the item shares its row: a Retry repeats the latest.
    t->item = report.retryItem;
    t->followUp = report.followUp;
  }
  t->cancel = report.cancel;
  t->state = report.confirmation ? Transfer::State::Confirming : Transfer::State::Queued;
  noteState(*t);
  trim();
  emit changed();
}

void TransferList::started(const TransferReport& report) {
  Transfer* t = open(report.key);
  // A start that was not announced by queued() gets its row here, so t is set from now on.
  if (t == nullptr) {
    queued(report);
    t = open(report.key);
  }
  t->cancel = report.cancel;
  // A confirmation moves no file bytes, so it leaves the count, the start time and running_ as
  // they are.
  if (report.confirmation) {
    t->state = Transfer::State::Confirming;
  } else {
    t->state = report.direction == Transfer::Direction::Upload ? Transfer::State::Sending
                                                               : Transfer::State::Receiving;
    t->done = 0;
    t->started = std::chrono::steady_clock::now();
    running_ = t->id;
  }
  noteState(*t);
  emit changed();
}

void TransferList::progress(std::uint64_t done, std::uint64_t total) {
  for (Transfer& t : transfers_) {
    if (t.id != running_ || t.finished()) {
      continue;
    }
    t.done = done;
    // The size can only grow: with 1000 known, a total of 1200 raises it and one of 900 does not.
    // A total of 0 changes nothing.
    if (total > 0) {
      t.size = std::max(t.size, total);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t.started).count();
    // This is the average since the start: 1000000 bytes after 0.5 seconds give 2000000. The first
    // 0.05 seconds count as no speed, as dividing by almost nothing would give wild figures.
    t.bytesPerSecond = seconds > 0.05 ? static_cast<double>(done) / seconds : 0;
    emit changed();
    return;
  }
}

void TransferList::finished(const TransferReport& report) {
  Transfer* t = open(report.key);
  if (t == nullptr) {
    return;
  }
  // With no running row, progress that still arrives is ignored.
  if (t->id == running_) {
    running_ = 0;
  }
  const bool upload = t->direction == Transfer::Direction::Upload;
  const Outcome outcome = report.operation.outcome();
  if (!outcome.failed()) {
    // A sent upload hands its operation on to the confirmation and waits
    // for the server to confirm it; an append the store named is stored.
    const bool handedOn = upload && !report.confirmation && !outcome.finished();
    t->state = handedOn ? Transfer::State::Confirming : Transfer::State::Done;
    t->done = t->size;
  } else if (outcome.category == ErrorCategory::Cancelled) {
    t->state = Transfer::State::Cancelled;
    t->reason = qtext(upload ? Text::UiTransferNotStored : Text::UiTransferNotSaved);
  } else {
    t->state = Transfer::State::Failed;
    t->reason = QString::fromStdString(outcome.message);
  }
  // Asked after the new state is set. A row that cannot start again has no use for its item and
  // follow-up, so it lets go of them.
  if (!t->retryable()) {
    t->item = {};
    t->followUp = {};
  }
  noteState(*t);
  trim();
  emit changed();
}

// The state stays as it is until the job itself reports its end through finished().
void TransferList::cancel(int id) {
  for (Transfer& t : transfers_) {
    if (t.id == id && t.cancellable() && t.cancel) {
      t.cancel->store(true);
      emit cancelRequested();
      return;
    }
  }
}

// However many flags are set, cancelRequested goes out once.
void TransferList::cancelAll() {
  bool any = false;
  for (Transfer& t : transfers_) {
    if (t.cancellable() && t.cancel) {
      t.cancel->store(true);
      any = true;
    }
  }
  if (any) {
    emit cancelRequested();
  }
}

void TransferList::remove(int id) {
  // An unfinished row stays even when its id matches, because its job's next report has to find
  // it.
  std::erase_if(transfers_, [id](const Transfer& t) { return t.id == id && t.finished(); });
  emit changed();
}

void TransferList::clearFinished() {
  std::erase_if(transfers_, [](const Transfer& t) { return t.finished(); });
  emit changed();
}

void TransferList::noteState(const Transfer& transfer) {
  // Only the last logged pair is remembered, so repeats of one state are logged once, but two
  // transfers reporting in turn are each logged again.
  if (transfer.id == loggedId_ && transfer.state == loggedState_) {
    return;
  }
  loggedId_ = transfer.id;
  loggedState_ = transfer.state;
  logMessage(LogLevel::Debug, "Transfer %s: %s", transfer.name.toUtf8().constData(),
             stateText(transfer).toUtf8().constData());
}

void TransferList::trim() {
  std::size_t kept = 0;
  // Counts finished rows from the newest on; unfinished ones are neither counted nor removed. If
  // keptFinished were 2, the third finished row from the front would go. The count is captured by
  // reference because the algorithm may copy the predicate.
  std::erase_if(transfers_,
                [&kept](const Transfer& t) { return t.finished() && ++kept > keptFinished; });
}

QString TransferList::stateText(const Transfer& transfer) {
  switch (transfer.state) {
    case Transfer::State::Queued:
      return qtext(Text::UiTransferQueued);
    case Transfer::State::Sending:
      return qtext(Text::UiTransferSending);
    case Transfer::State::Receiving:
      return qtext(Text::UiTransferReceiving);
    case Transfer::State::Confirming:
      return qtext(Text::UiTransferConfirming);
    case Transfer::State::Done:
      return qtext(transfer.direction == Transfer::Direction::Upload ? Text::UiTransferStored
                                                                     : Text::UiTransferDownloaded);
    case Transfer::State::Failed:
      return transfer.reason.isEmpty()
                 ? qtext(Text::UiTransferFailedBare)
                 : qformat(Text::UiTransferFailed, transfer.reason.toUtf8().constData());
    case Transfer::State::Cancelled:
      return qformat(Text::UiTransferCancelled, transfer.reason.toUtf8().constData());
  }
  return QString();
}

QString TransferList::summary(const Transfer& transfer) {
  QString text = transfer.name + QStringLiteral(": ") + stateText(transfer);
  // The byte counts are added only while data moves: 1500000 of 4000000 bytes are passed to the
  // text as "1.5" and "4.0".
  if (transfer.state == Transfer::State::Sending || transfer.state == Transfer::State::Receiving) {
    text += QStringLiteral(", ") + qformat(Text::UiTransferBytes,
                                           megabytes(transfer.done).toUtf8().constData(),
                                           megabytes(transfer.size).toUtf8().constData());
  }
  return text;
}

}  // namespace qb::ui
