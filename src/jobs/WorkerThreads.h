// Starting the network and monitor threads of a window and stopping them in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qb {

class JobOwner;

// Starts the network I/O thread and (optionally) the file update monitor
// and the mailbox watch (jobs/MailboxWatchThread.h: another client's changes
// relist the folder; for a front end that shows it live) for a window, and
// stops them in order: finishEvent is set, and the threads get
// timing().shutdownTicks ticks to end. The network thread first ends the job
// it is running; only after half the allowance is `quitting` set, which cuts
// a transfer that is still going. A thread cannot be killed safely, so one
// that is still running after the allowance is logged and the process ends
// at once with the given exit code.
class WorkerThreads {
 public:
  explicit WorkerThreads(JobOwner& owner, bool withMonitor = true, bool withWatch = false);
  ~WorkerThreads();  // stop(0)
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void stop(int exitCodeIfStuck = 0);

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;  // under mutex_
  };
  // Runs body on the worker's thread and says when it has returned.
  void start(Worker& worker, std::function<void()> body);

  JobOwner& owner_;
  std::mutex mutex_;
  std::condition_variable ended_;
  Worker network_;
  Worker monitor_;
  Worker watch_;
  std::atomic<bool> stopWatch_{false};
  bool stopped_ = false;
};

}  // namespace qb
