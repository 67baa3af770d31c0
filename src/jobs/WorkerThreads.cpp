#include "jobs/WorkerThreads.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "jobs/FileUpdateMonitor.h"
#include "jobs/JobOwner.h"
#include "jobs/MailboxWatchThread.h"
#include "jobs/NetworkThread.h"

namespace qb {

WorkerThreads::WorkerThreads(JobOwner& owner, bool withMonitor, bool withWatch) : owner_(owner) {
  start(network_, [this] { networkThreadMain(owner_); });
  if (withMonitor) {
    start(monitor_, [this] { monitorThreadMain(owner_); });
  }
  if (withWatch) {
    start(watch_, [this] { mailboxWatchMain(owner_, stopWatch_); });
  }
}

void WorkerThreads::start(Worker& worker, std::function<void()> body) {
  worker.thread = std::thread([this, &worker, body = std::move(body)] {
    body();
    {
      std::lock_guard lock(mutex_);
      worker.finished = true;
    }
    ended_.notify_all();
  });
}

WorkerThreads::~WorkerThreads() { stop(0); }

void WorkerThreads::stop(int exitCodeIfStuck) {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  owner_.finishEvent.set();
  stopWatch_ = true;
  struct Entry {
    Worker& worker;
    Text finished;
    Text forced;
  };
  Entry entries[] = {
      {network_, Text::JobNetworkThreadFinished, Text::JobForceTerminateNetworkThread},
      {monitor_, Text::JobMonitorThreadFinished, Text::JobForceTerminateMonitorThread},
      {watch_, Text::JobWatchThreadFinished, Text::JobForceTerminateWatchThread},
  };
  // The wait ends as soon as both threads have said they returned; the
  // allowance is the given number of ticks.
  const auto start = std::chrono::steady_clock::now();
  const auto allowance = timing().tick * timing().shutdownTicks;
  const auto ended = [&] {
    const auto over = [](const Worker& worker) {
      return worker.finished || !worker.thread.joinable();
    };
    return over(network_) && over(monitor_) && over(watch_);
  };
  bool stuck = false;
  {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_until(lock, start + allowance / 2, ended)) {
      // The job under way had its time; a transfer still going is cut.
      owner_.quitting = true;
      stuck = !ended_.wait_until(lock, start + allowance, ended);
    }
  }
  // From here on the flag tells everyone else that the program stops.
  owner_.quitting = true;
  for (Entry& entry : entries) {
    bool finished;
    {
      std::lock_guard lock(mutex_);
      finished = entry.worker.finished;
    }
    if (finished && entry.worker.thread.joinable()) {
      entry.worker.thread.join();
      logText(LogLevel::Info, textOf(entry.finished));
    }
  }
  if (stuck) {
    for (Entry& entry : entries) {
      if (entry.worker.thread.joinable()) {
        logText(LogLevel::Notice, textOf(entry.forced));
      }
    }
    std::fflush(nullptr);
    std::_Exit(exitCodeIfStuck);
  }
}

}  // namespace qb
