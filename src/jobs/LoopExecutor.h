// The command line's executor: posted calls run while its thread waits for something.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "jobs/Executor.h"

namespace qb {

// The thread that creates it is the executor's: posted and sent calls run
// there while it waits in runUntil. A sent call made on that thread runs at
// once; one from another thread gives up with TimeToQuit when `quitting` is
// set before the call has started.
class LoopExecutor : public Executor {
 public:
  explicit LoopExecutor(const std::atomic<bool>& quitting) : quitting_(quitting) {}
  ~LoopExecutor() override;
  LoopExecutor(const LoopExecutor&) = delete;
  LoopExecutor& operator=(const LoopExecutor&) = delete;

  void post(std::function<void()> work) override;
  void call(const std::function<void()>& work) override;

  // Something the waiter may be waiting for changed; any thread.
  void notify();
  // Runs posted calls until done() holds or the time-out passes; whether it
  // holds. done() is checked again after every notify and posted call, and
  // at least once a tick for what changes without telling (a stop signal).
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Drops the calls not run yet (they hold item references).
  void dropPosted();

 private:
  const std::atomic<bool>& quitting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  std::uint64_t changes_ = 0;  // counts notify calls
  const std::thread::id thread_ = std::this_thread::get_id();
};

}  // namespace qb
