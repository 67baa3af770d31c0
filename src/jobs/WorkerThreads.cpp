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
#include "jobs/NetworkThread.h"

namespace qb {

WorkerThreads::WorkerThreads(JobOwner& owner, bool withMonitor) : owner_(owner) {
  start(network_, [](JobOwner& window) { networkThreadMain(window); });
  if (withMonitor) {
    start(monitor_, [](JobOwner& window) { monitorThreadMain(window); });
  }
}

void WorkerThreads::start(Worker& worker, void (*body)(JobOwner&)) {
  worker.thread = std::thread([this, &worker, body] {
    body(owner_);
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
  struct Entry {
    Worker& worker;
    Text finished;
    Text forced;
  };
  Entry entries[] = {
      {network_, Text::JobNetworkThreadFinished, Text::JobForceTerminateNetworkThread},
      {monitor_, Text::JobMonitorThreadFinished, Text::JobForceTerminateMonitorThread},
  };
  // The wait ends as soon as both threads have said they returned; the
  // allowance is the given number of ticks.
  const auto start = std::chrono::steady_clock::now();
  const auto allowance = timing().tick * timing().shutdownTicks;
  const auto ended = [&] {
    return (network_.finished || !network_.thread.joinable()) &&
           (monitor_.finished || !monitor_.thread.joinable());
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
