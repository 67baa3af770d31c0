// The job base classes the network thread runs, with their result values and retry rule.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/MailItem.h"

namespace qb {

class JobOwner;
class MailBase;
class MailFile;
class Pop3Connection;
class SmtpConnection;
class SocketUtil;

// Results of run and perform.
constexpr int jobDone = 1;
constexpr int jobFailed = -1;
constexpr int jobNotYet = 0;  // try again, no sooner than the retry interval

// One conversation with the mail server, run by the network thread against an
// open session. A job carries what it needs, reports to its owner window and
// undoes its local effects when it fails.
class ThreadJob {
 public:
  explicit ThreadJob(JobOwner& owner) : owner_(owner) {}
  virtual ~ThreadJob();
  ThreadJob(const ThreadJob&) = delete;
  ThreadJob& operator=(const ThreadJob&) = delete;

  // Runs the job once: a network error becomes an ERROR line and a failure
  // (with onFailure); TimeToQuit and other exceptions pass through.
  int execute(SocketUtil& session);
  // Never tried, or the retry interval has passed since the last try began.
  bool isReady() const;

  virtual int run(SocketUtil& session) = 0;
  // Undoes what the user already sees after a failed run.
  virtual void onFailure() {}

  JobOwner& owner() const { return owner_; }
  // The message of the network error that failed (or postponed) the last run.
  const std::string& lastError() const { return lastError_; }
  // The class of that error (ErrorException::className), empty when none.
  const std::string& lastErrorClass() const { return lastErrorClass_; }
  // The jobs this one hands on after its run: they run next, on the same
  // session, before the pass closes it. Taken once.
  std::vector<std::unique_ptr<ThreadJob>> takeFollowUps() { return std::move(followUps_); }

 protected:
  // After a network error the rest of an answer may still be unread: the
  // connection is ended (QUIT when it still works, which keeps what earlier
  // jobs of the pass deleted) so that the next job starts on a fresh one.
  static void abandonConnection(SocketUtil& session);
  std::string lastError_;
  std::string lastErrorClass_;
  std::vector<std::unique_ptr<ThreadJob>> followUps_;

  JobOwner& owner_;

 private:
  std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
};

class Pop3ThreadJob : public ThreadJob {
 public:
  using ThreadJob::ThreadJob;
  // A session of another kind fails the job without a log line.
  int run(SocketUtil& session) final;
  virtual int perform(Pop3Connection& session) = 0;
};

class SmtpThreadJob : public ThreadJob {
 public:
  using ThreadJob::ThreadJob;
  int run(SocketUtil& session) final;
  virtual int perform(SmtpConnection& session) = 0;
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
