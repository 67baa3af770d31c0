// The handle of one folder operation and its outcome: done, committed, or failed with a category.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace qb {

class ErrorException;

// Why an operation failed, for a front end that must tell causes apart (an
// exit code, an errno). The user's sentence comes beside it.
enum class ErrorCategory {
  None,
  NotFound,   // no stored file or mail of that name or id
  Exists,     // a stored file of that name is there already
  Busy,       // the file is in progress (an upload, a download or a rename)
  NoSpace,    // no room on the local disk, or a mail larger than the server takes
  Login,      // the server refused the login
  Refused,    // the server said no (a command)
  Network,    // the server could not be reached, or the connection failed
  Damaged,    // a stored file or its mail is damaged or incomplete
  Other,      // a local failure (a file that could not be read or written)
  Cancelled,  // the user cancelled the transfer
};

// The errno a file system front end answers with.
int errnoOf(ErrorCategory category);
// The category of a network failure.
ErrorCategory categoryOf(const ErrorException& error);

// Where an operation stands. A deletion (of a stored file, or of the version
// an upload replaced) counts once the server committed it: Done is the work
// done, Committed the session that did it ended with the server's commit.
enum class OperationState {
  Running,
  Done,         // the work is done; the session's end is still to come
  Committed,    // done, and every deletion of it committed (or none needed)
  Uncommitted,  // done, but the session ended without a sure commit (why: message)
  Failed,       // with category and message
};

struct Outcome {
  OperationState state = OperationState::Running;
  ErrorCategory category = ErrorCategory::None;
  // Failed: the user's sentence; Uncommitted: why the commit is in doubt
  // (may be empty).
  std::string message;
  // An upload over a stored version whose old mail the server refused to
  // delete: the new one is in, the old one stays.
  bool keptSuperseded = false;
  // An upload's mail went to the server whole (its end-of-data line, or an
  // append): stored, whatever its confirmation says later.
  bool sent = false;

  bool failed() const { return state == OperationState::Failed; }
  // Failed, or the work done (whether or not committed yet).
  bool finished() const { return state != OperationState::Running; }
  // Nothing of it changes any more.
  bool settled() const {
    return state == OperationState::Committed || state == OperationState::Uncommitted ||
           state == OperationState::Failed;
  }
};

// What the jobs of one operation write and its handles read; any thread.
class OperationRecord {
 public:
  Outcome outcome() const;
  // The work is done (a later step may still fail it, e.g. a confirmation).
  void done(bool keptSuperseded = false);
  void fail(ErrorCategory category, std::string message);
  // The upload's mail is the server's now (Outcome::sent).
  void sent();
  // The session the work ran in ended; clean: it committed. Only a Done
  // operation moves on.
  void sessionEnded(bool clean, const std::string& failure);
  // Waits until pred(outcome) holds or the time-out passes; whether it holds.
  template <typename Predicate>
  bool waitFor(Predicate pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(outcome_); });
  }

 private:
  template <typename Change>
  void update(Change change);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Outcome outcome_;
};

// A counted handle of one operation, returned by every flow call. An empty
// handle stands for no operation. Copies share the record.
class Operation {
 public:
  Operation() = default;
  explicit Operation(std::shared_ptr<OperationRecord> record) : record_(std::move(record)) {}
  // A fresh operation, running.
  static Operation start() { return Operation(std::make_shared<OperationRecord>()); }
  // An operation refused before it began.
  static Operation refused(ErrorCategory category, std::string message);

  explicit operator bool() const { return record_ != nullptr; }
  Outcome outcome() const { return record_ ? record_->outcome() : Outcome{}; }
  // For a front end with a thread of its own to block on (the window and
  // the command line run their loops instead and read outcome()). Whether
  // the outcome is settled (or, with finishedOnly, finished) in time.
  bool wait(std::chrono::milliseconds timeout, bool finishedOnly = false) const;
  const std::shared_ptr<OperationRecord>& record() const { return record_; }

 private:
  std::shared_ptr<OperationRecord> record_;
};

}  // namespace qb
