// The window as the worker threads see it: queues, events, the document and the row operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "folder/MailAccount.h"
#include "jobs/AsyncWindowJob.h"
#include "jobs/Event.h"
#include "jobs/Executor.h"
#include "jobs/FolderModel.h"
#include "jobs/JobQueue.h"
#include "jobs/WatchList.h"
#include "mail/MailItem.h"
#include "net/SessionObserver.h"

namespace qb {

class Eml;
class FolderDocument;
class MailStoreAccount;
class MailBase;
class MailFile;
class OperationRecord;
class ThreadJob;

enum class ViewKind { File, Mail };

// Enters the item's copy into its account's journal of unsent changes
// (folder/UnsentEdits.h) as changed since storedTime, the copy's last-write
// time while it held the stored version.
void noteUnsentEdit(const MailFile& item, const timespec& storedTime);

// Another reference to the same item as a derived type; none when it is not one.
template <typename To, typename From>
MailRef<To> refAs(const MailRef<From>& from) {
  return MailRef<To>(dynamic_cast<To*>(from.get()));
}

// What the worker threads need of the main window: the queues, events and
// flags it owns, the document, and the window operations the jobs, the
// network thread and the file update monitor call. The desktop window
// implements the virtual operations on its own thread: a worker's call of a
// "sent" operation blocks until the window ran it; a "posted" one is queued
// to the window and returns at once. A headless folder implements them
// in memory for the command line, each under its one lock. Either way every
// call is one whole step on an item: no row number crosses a thread, since a
// sort, a merge or a delete may move the rows between two calls.
// The sessions report progress through the SessionObserver side: progress and
// progressEnd (both sent).
class JobOwner : public SessionObserver {
 public:
  explicit JobOwner(FolderDocument& document);
  ~JobOwner() override;
  JobOwner(const JobOwner&) = delete;
  JobOwner& operator=(const JobOwner&) = delete;

  // ---- shared with the worker threads
  JobQueue queue;                           // the account's jobs, whatever session each works on
  Event finishEvent{Event::Reset::Manual};  // set once at shutdown
  Event jobEvent{Event::Reset::Auto};       // set once after a batch was queued
  std::atomic<bool> quitting{false};        // the sessions watch it in every wait
  std::atomic<std::int64_t> serverTotalBytes{-1};  // mailbox size; -1 unknown
  // The account's storage used and allowed, where the server tells it
  // (IMAP QUOTA); -1 unknown.
  std::atomic<std::int64_t> serverQuotaUsed{-1};
  std::atomic<std::int64_t> serverQuotaLimit{-1};
  WatchList watchList;  // watchedProcesses, watchedItems

  // ---- the document
  // For the window's thread, the one thread that changes it.
  const FolderDocument& document() const { return document_; }
  // The account as it is now, for one network pass or the monitor's
  // directory; any thread.
  MailAccount accountCopy() const;
  // The window's thread: the document becomes `next` (New, Open, the account
  // sheet) under the lock, and the monitor is told to watch the new working
  // directory.
  void setDocument(const FolderDocument& next);
  // The window's thread: any other change of the document (its path, the
  // window settings it keeps), made under the lock. No dialog inside: a
  // network pass waits for the lock to start.
  void changeDocument(const std::function<void(FolderDocument&)>& change);
  // Counts the changes: the monitor follows the working directory when it
  // moves on.
  unsigned documentChanges() const { return documentChanges_.load(); }
  // The name the SMTP session greets with; the default asks the system.
  virtual std::string hostName() const;
  // The store the network thread opens its sessions from; none (the
  // default): the store of the account's kind. Set before the thread starts.
  void useStore(std::shared_ptr<const MailStoreAccount> store) { store_ = std::move(store); }
  const std::shared_ptr<const MailStoreAccount>& store() const { return store_; }

  // ---- the window operations of the worker side
  // The front end's thread, which runs the posted and sent calls.
  virtual Executor& executor() = 0;
  // Posted: a download finished; mark followUp ready, run it on the
  // window's thread, then drop the reference.
  void downloadFinished(MailRef<AsyncWindowJob> followUp);
  // Sent: remove the item's row; quiet suppresses the status update.
  virtual void removeItem(MailBase& item, bool quiet) = 0;
  // Sent: clear the row's in-progress mark, show size and date.
  virtual void settleItem(MailFile& item) = 0;
  // Sent: the row's label becomes the item's current file name.
  virtual void relabelItem(MailFile& item) = 0;
  // Posted: refresh the item's icons. The call carries its own
  // reference, so the item outlives a refresh that drops its row meanwhile.
  virtual void refreshIcons(MailRef<MailFile> item) = 0;
  // Sent: replaces both views with a fresh listing in one step, keeping
  // rows in progress; takes over every reference.
  virtual void mergeListing(std::vector<MailRef<MailFile>> files,
                            std::vector<MailRef<Eml>> mails) = 0;
  // Sent: the count text and the server total.
  virtual void updateStatusText() = 0;

  // ---- the file view, item by item (each sent, as one step)
  using Mark = RowMark;
  using Marking = RowMarking;
  using FileEntry = FileRow;
  // The item of the file row labelled name, ignoring case; none when there is no such row.
  virtual MailRef<MailFile> findFileByName(const std::string& name) = 0;
  // Whether the item has a row (in its view) and, for a file, whether it is in progress.
  virtual Mark markOf(const MailBase& item) = 0;
  // Marks the item's row in progress when it is shown and idle and `when`
  // (none: always) holds; `when` runs within the same step, so nothing can
  // mark or drop the row between the test and the mark.
  virtual Marking markInProgressIfIdle(MailFile& item,
                                       const std::function<bool()>& when = nullptr) = 0;
  // Appends a row in progress for a file about to be uploaded (with the
  // status update); takes over the reference.
  virtual void addUploadRow(MailRef<MailFile> item) = 0;
  // The file rows as they are now, for the monitor's sweep.
  virtual std::vector<FileEntry> fileEntries() = 0;

  // ---- the outcomes of the operations (network thread)
  // A job ended (done or failed) after run, its outcome written: a done
  // operation waits for the end of its pass.
  void jobFinished(const ThreadJob& job, int result);
  // A job went into a queue (on the thread that queued it) / is about to
  // run (on the network thread); the defaults do nothing.
  virtual void jobQueued(const ThreadJob& job);
  virtual void jobStarted(const ThreadJob& job);
  // A network pass ended; clean is false when closing a session failed or
  // the server did not commit deletions of the pass, with why in failure.
  // The operations done in it become committed, or uncommitted with that why.
  void passFinished(bool clean, const std::string& failure);
  // How many passes have ended.
  int passes() const { return passes_.load(); }

  // ---- another client's changes
  // The mailbox changed under another client (the mailbox watch's thread,
  // jobs/MailboxWatchThread.h: a mail came, went or changed). The default
  // queues a listing, unless one is waiting already, and wakes the network
  // thread, so that the folder's rows follow within a round trip or two. A
  // front end that keeps a view of its own (the mount) may add to it, and
  // calls the default.
  virtual void mailboxChanged();

  // ---- the same for every window
  // Into the queue; does not wake the thread: the caller sets
  // jobEvent once after queueing every job of one action.
  void queueJob(std::unique_ptr<ThreadJob> job);
  // Takes over processFd (a pidfd) and watches it for the item's update check.
  void watchProcess(int processFd, MailFile& item);
  // Queues a re-upload when the item's downloaded local copy changed and its
  // row is idle (the row is marked in the same step). Called on the monitor
  // thread; never throws.
  bool checkForUpdate(MailFile& item);
  // Queues the re-upload of a downloaded copy whether or not its time moved
  // since it was last checked (its changes are in the journal), when its
  // row is idle; the row is marked in the same step.
  bool uploadChangedCopy(MailFile& item);
  // The status text of a view's count, "%d file(s)" or "%d mail(s)", with the
  // server total once it is known.
  std::string countStatusText(ViewKind view, int count) const;

 protected:
  // An operation's outcome moved on (a job or a pass ended); on the network
  // thread. The default does nothing.
  virtual void outcomesChanged() {}
  // A job ended, its outcome written (before outcomesChanged); for an
  // owner that watches jobs themselves. The default does nothing.
  virtual void jobEnded(const ThreadJob& job, int result) {
    (void)job;
    (void)result;
  }

 private:
  FolderDocument& document_;
  mutable std::mutex documentLock_;  // held only while the document is copied or replaced
  std::atomic<unsigned> documentChanges_{0};
  std::mutex passLock_;  // guards doneInPass_
  std::vector<std::shared_ptr<OperationRecord>> doneInPass_;
  std::atomic<int> passes_{0};
  std::shared_ptr<const MailStoreAccount> store_;
};

}  // namespace qb
