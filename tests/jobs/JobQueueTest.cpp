#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/JobQueue.h"
#include "jobs/MailboxJobs.h"
#include "jobs/Operation.h"
#include "jobs/ThreadJob.h"
#include "jobs/WorkerThreads.h"
#include "net/Errors.h"
#include "net/SmtpConnection.h"
#include "support/CapturingLog.h"
#include "support/MemoryStore.h"

namespace qb {
namespace {

using test::IdleStore;
using test::ScratchFolder;
using test::ShortTiming;

// A job that answers from a script and notes what happened to it.
class ScriptedJob : public ThreadJob {
 public:
  ScriptedJob(JobOwner& owner, std::string name, std::vector<std::string>& journal,
              std::function<int()> answer)
      : ThreadJob(owner), name_(std::move(name)), journal_(journal), answer_(std::move(answer)) {}
  ~ScriptedJob() override { journal_.push_back(name_ + " destroyed"); }
  JobKind kind() const override { return JobKind::Download; }
  int run(FileCatalog&) override {
    journal_.push_back(name_ + " ran");
    return answer_();
  }
  void onFailure() override { journal_.push_back(name_ + " undone"); }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  std::function<int()> answer_;
};

class JobQueueTest : public testing::Test {
 protected:
  std::unique_ptr<ThreadJob> job(const std::string& name, std::function<int()> answer) {
    return std::make_unique<ScriptedJob>(owner, name, journal, std::move(answer));
  }

  std::vector<std::string> journal;  // outlives the queue, whose jobs write into it
  ShortTiming shortTiming;
  ScratchFolder folder;
  HeadlessFolder owner{folder.document};
  IdleStore store;
  JobQueue queue;
};

TEST_F(JobQueueTest, DoneAndFailedJobsGoAndOnlyFailedOnesAreUndone) {
  queue.add(job("done", [] { return jobDone; }));
  queue.add(job("failed", [] { return -5; }));
  queue.runReady(store.catalog, JobSide::Mailbox);
  EXPECT_EQ(journal, (std::vector<std::string>{"done ran", "done destroyed", "failed ran",
                                               "failed undone", "failed destroyed"}));
  EXPECT_EQ(queue.count(), 0u);
}

// A job's run writes its operation's outcome, with the category of what
// failed it; the end of the pass commits (or puts in doubt) what it did.
TEST_F(JobQueueTest, AJobReportsItsOutcomeAndThePassCommitsIt) {
  const struct {
    const char* name;
    std::function<int()> answer;
    bool passClean;
    OperationState state;
    ErrorCategory category;
    const char* message;
  } cases[] = {
      {"done", [] { return jobDone; }, true, OperationState::Committed, ErrorCategory::None, ""},
      {"uncommitted", [] { return jobDone; }, false, OperationState::Uncommitted,
       ErrorCategory::None, "QUIT went unanswered"},
      {"network", []() -> int { throw SocketError("reset"); }, true, OperationState::Failed,
       ErrorCategory::Network, "reset"},
      {"damaged", []() -> int { throw DamagedMail("cut short"); }, true, OperationState::Failed,
       ErrorCategory::Damaged, "cut short"},
      {"noRoom", []() -> int { throw NoRoom("disk full"); }, true, OperationState::Failed,
       ErrorCategory::NoSpace, "disk full"},
      {"serverFull", []() -> int { throw ProtocolError("552 5.3.4 too big\r\n"); }, true,
       OperationState::Failed, ErrorCategory::NoSpace, "552 5.3.4"},
      {"refused", []() -> int { throw ProtocolError("-ERR no such message\r\n"); }, true,
       OperationState::Failed, ErrorCategory::Refused, "-ERR no such message"},
      {"local", [] { return jobFailed; }, true, OperationState::Failed, ErrorCategory::Other, ""},
      // Still to run again: nothing to settle.
      {"later", [] { return jobNotYet; }, true, OperationState::Running, ErrorCategory::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = job(c.name, c.answer);
    const Operation operation = made->operation();
    queue.add(std::move(made));
    queue.runReady(store.catalog, JobSide::Mailbox);
    // Done waits for the pass: its deletions count once the server committed them.
    EXPECT_EQ(operation.outcome().state == OperationState::Done,
              c.state == OperationState::Committed || c.state == OperationState::Uncommitted);
    owner.passFinished(c.passClean, c.passClean ? "" : c.message);
    const Outcome outcome = operation.outcome();
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.category, c.category);
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    EXPECT_EQ(operation.wait(std::chrono::milliseconds(0)), outcome.settled());
  }
}

TEST(ErrorCategories, AFileSystemFrontEndAnswersWithTheirErrno) {
  EXPECT_EQ(errnoOf(ErrorCategory::NotFound), ENOENT);
  EXPECT_EQ(errnoOf(ErrorCategory::Exists), EEXIST);
  EXPECT_EQ(errnoOf(ErrorCategory::Busy), EBUSY);
  EXPECT_EQ(errnoOf(ErrorCategory::NoSpace), ENOSPC);
  for (const ErrorCategory other : {ErrorCategory::Refused, ErrorCategory::Network,
                                    ErrorCategory::Damaged, ErrorCategory::Other}) {
    EXPECT_EQ(errnoOf(other), EIO);
  }
}

TEST_F(JobQueueTest, AJobUnderWayIsPendingButNotWaiting) {
  std::size_t waiting = 99;
  std::size_t pending = 0;
  queue.add(job("running", [&] {
    waiting = queue.count();
    pending = queue.pending();
    return jobNotYet;
  }));
  queue.runReady(store.catalog, JobSide::Mailbox);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(pending, 1u);
  // Back in the queue: waiting again, and nothing under way.
  EXPECT_EQ(queue.count(), 1u);
  EXPECT_EQ(queue.pending(), 1u);
}

TEST_F(JobQueueTest, ANotYetJobWaitsBehindJobsAddedWhileItRanAndIsNotRetriedAtOnce) {
  queue.add(job("later", [&] {
    queue.add(job("added", [] { return jobDone; }));
    return jobNotYet;
  }));
  queue.runReady(store.catalog, JobSide::Mailbox);
  ASSERT_EQ(queue.count(), 2u);
  journal.clear();
  // Tried a moment ago: only the job added meanwhile runs.
  queue.runReady(store.catalog, JobSide::Mailbox);
  EXPECT_EQ(journal, (std::vector<std::string>{"added ran", "added destroyed"}));
  ASSERT_EQ(queue.count(), 1u);
  journal.clear();
  std::this_thread::sleep_for(timing().retryInterval);
  queue.runReady(store.catalog, JobSide::Mailbox);
  EXPECT_EQ(journal.front(), "later ran");
}

TEST_F(JobQueueTest, AConfirmationLooksAgainQuicklyAtFirstAndNeverLaterThanTheRetryInterval) {
  using std::chrono::milliseconds;
  auto file = makeMail<MailFile>(folder.document.account.fileDirectory, "a.txt");
  const ConfirmUploadJob confirm(owner, *file, std::vector<std::string>{});
  struct Case {
    milliseconds retryInterval;
    std::vector<int> delays;  // ms after the 1st, 2nd, ... try
  } cases[] = {
      {milliseconds(30000), {200, 500, 1000, 2000, 5000, 10000, 30000, 30000}},
      {milliseconds(1000), {200, 500, 1000, 1000, 1000}},  // the command line's
  };
  for (const Case& c : cases) {
    timing().retryInterval = c.retryInterval;
    for (size_t tries = 1; tries <= c.delays.size(); ++tries) {
      EXPECT_EQ(confirm.retryDelay(static_cast<int>(tries)).count(), c.delays[tries - 1])
          << "try " << tries << " of " << c.retryInterval.count();
    }
  }
  // The queue knows when its first job is due.
  EXPECT_FALSE(queue.nextReady());
  queue.add(job("later", [] { return jobNotYet; }));
  EXPECT_LE(*queue.nextReady(), std::chrono::steady_clock::now());
  const auto before = std::chrono::steady_clock::now();
  queue.runReady(store.catalog, JobSide::Mailbox);
  EXPECT_GE(*queue.nextReady(), before + timing().retryInterval);
}

TEST_F(JobQueueTest, ANetworkErrorFailsTheJobWithAnErrorLine) {
  test::CapturingLog log;
  queue.add(job("broken", []() -> int { throw SocketTimeout(); }));
  queue.runReady(store.catalog, JobSide::Mailbox);
  EXPECT_EQ(journal, (std::vector<std::string>{"broken ran", "broken undone", "broken destroyed"}));
  EXPECT_NE(log.fileText().find("[ERROR] Socket operation time out"), std::string::npos);
}

TEST_F(JobQueueTest, TimeToQuitPassesThroughAndDropsTheBatch) {
  queue.add(job("quit", []() -> int { throw TimeToQuit(); }));
  queue.add(job("next", [] { return jobDone; }));
  EXPECT_THROW(queue.runReady(store.catalog, JobSide::Mailbox), TimeToQuit);
  EXPECT_EQ(journal, (std::vector<std::string>{"quit ran", "quit destroyed", "next destroyed"}));
  EXPECT_EQ(queue.count(), 0u);
}

TEST_F(JobQueueTest, AnOrderlyStopLetsTheRunningJobEndAndRunsNoOther) {
  std::atomic<bool> running{false};
  std::atomic<bool> cutOff{true};
  owner.queue.add(job("sending", [&] {
    running = true;
    // The stop begins while the job runs; it is not cut off.
    EXPECT_TRUE(test::eventually([&] { return owner.finishEvent.isSet(); }));
    std::this_thread::sleep_for(5 * timing().tick);
    cutOff = owner.quitting.load();
    return jobDone;
  }));
  owner.queue.add(job("next", [] { return jobDone; }));
  {
    WorkerThreads threads(owner, false);
    owner.jobEvent.set();
    ASSERT_TRUE(test::eventually([&] { return running.load(); }));
    threads.stop();
  }
  EXPECT_FALSE(cutOff);
  EXPECT_EQ(journal, (std::vector<std::string>{"sending ran", "sending destroyed"}));
  EXPECT_EQ(owner.queue.count(), 1u);
}

// A mailbox that only notes how often its session ended.
class CountingMailbox : public test::MemoryMailbox {
 public:
  CountingMailbox() : MemoryMailbox(std::make_shared<test::MemoryMailboxData>()) {}
  void endSession() override {
    ++logouts;
    MemoryMailbox::endSession();
  }
  int logouts = 0;
};

TEST_F(JobQueueTest, AJobAfterANetworkErrorStartsOnAFreshConnection) {
  CountingMailbox counting;
  FileCatalog catalog(counting, nullptr, {});
  bool freshForSecond = false;
  queue.add(job("broken", [&]() -> int {
    counting.list();
    throw ConnectionClosed();
  }));
  queue.add(job("next", [&] {
    freshForSecond = !counting.isOpen();
    return jobDone;
  }));
  queue.runReady(catalog, JobSide::Mailbox);
  EXPECT_EQ(counting.logouts, 1);  // QUIT keeps what earlier jobs deleted
  EXPECT_TRUE(freshForSecond);
}

// A pass runs the jobs of one side: sending jobs on the transport, the
// others on the mailbox; a store without transport sends on the mailbox.
class SideJob : public TransportJob {
 public:
  SideJob(JobOwner& owner, std::vector<std::string>& journal)
      : TransportJob(owner), journal_(journal) {}
  JobKind kind() const override { return JobKind::Upload; }
  int run(FileCatalog& catalog) override {
    journal_.push_back(catalog.session(side(catalog)).protocolName());
    return jobDone;
  }

 private:
  std::vector<std::string>& journal_;
};

TEST_F(JobQueueTest, APassRunsEachJobOnTheSessionOfItsSide) {
  SmtpConnection smtp(folder.document.account, nullptr, nullptr, "localhost");
  FileCatalog withTransport(store.mailbox, &smtp, {});
  queue.add(std::make_unique<SideJob>(owner, journal));
  queue.add(job("listing", [] { return jobDone; }));
  queue.runReady(withTransport, JobSide::Mailbox);
  EXPECT_EQ(journal, (std::vector<std::string>{"listing ran", "listing destroyed"}));
  journal.clear();
  queue.runReady(withTransport, JobSide::Transport);
  EXPECT_EQ(journal, (std::vector<std::string>{"SMTP"}));
  journal.clear();
  queue.add(std::make_unique<SideJob>(owner, journal));
  queue.runReady(store.catalog, JobSide::Mailbox);
  EXPECT_EQ(journal, (std::vector<std::string>{"memory"}));
}

}  // namespace
}  // namespace qb
