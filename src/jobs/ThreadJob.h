// The job base classes the network thread runs, with their result values and retry rule.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/FileCatalog.h"
#include "jobs/Operation.h"
#include "mail/MailItem.h"

namespace qb {

class JobOwner;
class MailBase;
class MailFile;
class MailService;

// Results of run and perform.
constexpr int jobDone = 1;
constexpr int jobFailed = -1;
constexpr int jobNotYet = 0;  // try again, no sooner than the job's retryDelay

// What a job does, as the front ends tell its reports apart.
enum class JobKind { List, Download, Delete, Upload, Replace, Rename, Confirm, DropParts };

// One conversation with the mail store, run by the network thread through the
// folder's catalog on the session of its side. A job carries what it needs,
// reports to its owner window and undoes its local effects when it fails.
class ThreadJob {
 public:
  explicit ThreadJob(JobOwner& owner) : owner_(owner) {}
  virtual ~ThreadJob();
  ThreadJob(const ThreadJob&) = delete;
  ThreadJob& operator=(const ThreadJob&) = delete;

  // Runs the job once: a network error becomes an ERROR line and a failure
  // (with onFailure); TimeToQuit and other exceptions pass through.
  int execute(FileCatalog& catalog);
  // Never tried, or retryDelay has passed since the last try began.
  bool isReady() const { return !readyAt_ || std::chrono::steady_clock::now() >= *readyAt_; }
  // When it is ready again after answering "not yet"; none when it is
  // ready now.
  const std::optional<std::chrono::steady_clock::time_point>& readyAt() const { return readyAt_; }

  virtual int run(FileCatalog& catalog) = 0;
  // The session the job works on; a pass runs the jobs of the transport
  // before those of the mailbox.
  virtual JobSide side(const FileCatalog& /*catalog*/) const { return JobSide::Mailbox; }
  // Undoes what the user already sees after a failed run.
  virtual void onFailure() {}
  // How long after the start of its `tries`-th try that answered "not yet"
  // the job is tried again: timing().retryInterval unless it says otherwise.
  virtual std::chrono::milliseconds retryDelay(int tries) const;

  // The user's cancel, from any thread: a job not started yet fails without
  // running; one under way fails at its session's next send or tick (an
  // upload then goes without its end-of-data line, so nothing is stored).
  // Shared, so that whoever shows the job can keep it past the job's end.
  const std::shared_ptr<std::atomic<bool>>& cancelFlag() const { return cancel_; }
  bool cancelled() const { return cancel_->load(); }

  JobOwner& owner() const { return owner_; }
  virtual JobKind kind() const = 0;
  // The file or mail whose bytes the job moves (an upload's, its
  // confirmation's, a download's); none for the others.
  virtual MailBase* movedItem() const { return nullptr; }
  // The operation the job works for; its run writes the outcome (a failure
  // with its category, or done unless a later job carries it on).
  const Operation& operation() const { return operation_; }
  // The operation goes on in `next` (an upload's confirmation): this job's
  // success does not end it.
  void handOn(ThreadJob& next) {
    next.operation_ = operation_;
    handedOn_ = true;
  }
  // The operation goes on in a follow-up that carries it (a rename's upload).
  void endsLater() { handedOn_ = true; }
  // The job's operation becomes `operation` (its follow-up's).
  void continues(Operation operation) { operation_ = std::move(operation); }
  // An upload over a stored version whose old mail the server refused to delete.
  bool keptSuperseded() const { return keptSuperseded_; }
  // The message of the network error that failed (or postponed) the last run.
  const std::string& lastError() const { return lastError_; }
  // The jobs this one hands on after its run: they run next, on the same
  // session, before the pass closes it. Taken once.
  std::vector<std::unique_ptr<ThreadJob>> takeFollowUps() { return std::move(followUps_); }

 protected:
  // After a network error the rest of an answer may still be unread: the
  // connection is ended (QUIT when it still works, which keeps what earlier
  // jobs of the pass deleted) so that the next job starts on a fresh one.
  static void abandonConnection(MailService& session);
  std::string lastError_;
  // Why the run failed, when it failed without an exception (an exception
  // sets it); Other when nothing says.
  ErrorCategory failure_ = ErrorCategory::None;
  bool keptSuperseded_ = false;
  std::vector<std::unique_ptr<ThreadJob>> followUps_;

  JobOwner& owner_;

 private:
  std::optional<std::chrono::steady_clock::time_point> readyAt_;
  int triesNotYet_ = 0;
  Operation operation_ = Operation::start();
  bool handedOn_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// A job on the mailbox: listing, download, removal, confirmation.
class MailboxJob : public ThreadJob {
 public:
  using ThreadJob::ThreadJob;
  JobSide side(const FileCatalog& /*catalog*/) const final { return JobSide::Mailbox; }
};

// A job that sends mails: on the transport, or on the mailbox where the
// mailbox appends and the account has no transport.
class TransportJob : public ThreadJob {
 public:
  using ThreadJob::ThreadJob;
  JobSide side(const FileCatalog& catalog) const final { return catalog.sendingSide(); }
};

// The mix-ins hold the job's own reference to the item it works on.
class JobWithMailBase {
 public:
  explicit JobWithMailBase(MailBase& item);
  virtual ~JobWithMailBase();
  MailBase& item() const { return *item_; }

 private:
  MailRef<MailBase> item_;
};

class JobWithMailFile {
 public:
  explicit JobWithMailFile(MailFile& item);
  virtual ~JobWithMailFile();
  MailFile& item() const { return *item_; }

 private:
  MailRef<MailFile> item_;
};

}  // namespace qb
