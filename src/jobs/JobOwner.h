// What the worker threads need of the window: queues, events, flags and window operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/AsyncWindowJob.h"
#include "jobs/Event.h"
#include "jobs/JobQueue.h"
#include "jobs/WatchList.h"
#include "mail/MailItem.h"
#include "net/SessionObserver.h"

namespace qb {

class Eml;
class FolderDocument;
class MailBase;
class MailFile;
class ThreadJob;

enum class ViewKind { File, Mail };

// Another reference to the same item as a derived type; none when it is not one.
template <typename To, typename From>
MailRef<To> refAs(const MailRef<From>& from) {
  return MailRef<To>(dynamic_cast<To*>(from.get()));
}

// What the worker threads need of the main window: the queues, events and
// flags it owns, and the window operations the jobs, the network thread and
// the file update monitor call. The desktop window implements the virtual
// operations on its own thread (a worker's call of a "sent" operation blocks
// until the window ran it; a "posted" one is queued to the window and returns
// at once); a headless folder implements them in memory for the command line.
// The sessions report progress through the SessionObserver side (both sent).
class JobOwner : public SessionObserver {
 public:
  JobOwner();
  ~JobOwner() override;
  JobOwner(const JobOwner&) = delete;
  JobOwner& operator=(const JobOwner&) = delete;

  // ---- shared with the worker threads
  JobQueue pop3Queue;
  JobQueue smtpQueue;
  Event finishEvent{Event::Reset::Manual};         // set once at shutdown
  Event jobEvent{Event::Reset::Auto};              // set once after a batch was queued
  std::atomic<bool> quitting{false};               // the sessions watch it in every wait
  std::atomic<std::int64_t> serverTotalBytes{-1};  // mailbox size; -1 unknown
  WatchList watchList;                             // watchedProcesses, watchedItems

  // The account the network thread's sessions use and the working directory
  // the monitor watches. Read by the worker threads.
  virtual const FolderDocument& document() const = 0;
  // The name the SMTP session greets with; the default asks the system.
  virtual std::string hostName() const;

  // ---- the window operations of the worker side
  // Posted: a download finished; mark followUp ready, run it on the
  // window's thread, then drop the reference.
  virtual void downloadFinished(MailRef<AsyncWindowJob> followUp) = 0;
  // Sent: remove the item's row; quiet suppresses the status update.
  virtual void removeItem(MailBase& item, bool quiet) = 0;
  // Sent: clear the row's in-progress mark, show size and date.
  virtual void settleItem(MailFile& item) = 0;
  // Sent: the row's label becomes the item's current file name.
  virtual void relabelItem(MailFile& item) = 0;
  // Posted: refresh the item's icons. The call carries its own
  // reference, so the item outlives a refresh that drops its row meanwhile.
  virtual void refreshIcons(MailRef<MailFile> item) = 0;

  // ---- called directly on a worker thread
  // Replaces both views with a fresh listing, keeping rows in progress; takes
  // over every reference.
  virtual void mergeListing(std::vector<MailRef<MailFile>> files,
                            std::vector<MailRef<Eml>> mails) = 0;
  // The count text and the server total.
  virtual void updateStatusText() = 0;

  // ---- the views, read by the monitor and the checks
  // Row of the item (pointer identity) in the view, or -1.
  virtual int findItem(ViewKind view, const MailBase& item) = 0;
  // Row of the file view labelled name, ignoring case, or -1.
  virtual int findFileByName(const std::string& name) = 0;
  // The item of a row; no view: the one shown.
  virtual MailRef<MailBase> itemAt(int index, std::optional<ViewKind> view = std::nullopt) = 0;
  // The file-view row after row (-1: the first), or -1 past the end.
  virtual int nextFileRow(int row) = 0;
  virtual bool isInProgress(int row) = 0;
  virtual void setInProgress(int row, bool inProgress) = 0;

  // ---- progress reports for callers that wait on the worker side
  // A job ended (done or failed) after run; the default does nothing.
  virtual void jobFinished(const ThreadJob& job, int result);
  // A network pass ended; clean is false when closing a session failed (the
  // server may not have committed that session's deletions).
  virtual void passFinished(bool clean);

  // ---- the same for every window
  // Into the queue of the job's kind; does not wake the thread: the caller sets
  // jobEvent once after queueing every job of one action.
  void queueJob(std::unique_ptr<ThreadJob> job);
  // Takes over processFd (a pidfd) and watches it for the item's update check.
  void watchProcess(int processFd, MailFile& item);
  // Queues a re-upload when the item's downloaded local copy changed; row -1:
  // look it up. Called on the monitor thread; never throws.
  bool checkForUpdate(MailFile* item, int row);
  // The status text of a view's count, "%d file(s)" or "%d mail(s)", with the
  // server total once it is known.
  std::string countStatusText(ViewKind view, int count) const;
};

}  // namespace qb
