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
  network_.thread = std::thread([this] {
    networkThreadMain(owner_);
    network_.finished = true;
  });
  if (withMonitor) {
    monitor_.thread = std::thread([this] {
      monitorThreadMain(owner_);
      monitor_.finished = true;
    });
  }
}

WorkerThreads::~WorkerThreads() { stop(0); }

void WorkerThreads::stop(int exitCodeIfStuck) {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  owner_.quitting = true;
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
  // Looked at more often than once a tick so that a quick stop is quick; the
  // allowance is still the given number of ticks.
  const auto deadline = std::chrono::steady_clock::now() + timing().tick * timing().shutdownTicks;
  const auto poll = std::max(timing().tick / 20, std::chrono::milliseconds(1));
  while (true) {
    bool running = false;
    for (Entry& entry : entries) {
      if (!entry.worker.thread.joinable()) {
        continue;
      }
      if (entry.worker.finished) {
        entry.worker.thread.join();
        logText(LogLevel::Info, textOf(entry.finished));
      } else {
        running = true;
      }
    }
    if (!running) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      for (Entry& entry : entries) {
        if (entry.worker.thread.joinable()) {
          logText(LogLevel::Notice, textOf(entry.forced));
        }
      }
      std::fflush(nullptr);
      std::_Exit(exitCodeIfStuck);
    }
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace qb
