// The command line's executor: a queue of posted calls run by the waiting thread.
#include "jobs/LoopExecutor.h"

#include <memory>

#include "core/Timing.h"
#include "net/Errors.h"

namespace qb {

LoopExecutor::~LoopExecutor() { dropPosted(); }

void LoopExecutor::dropPosted() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(posted_);
  }
}

void LoopExecutor::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  notify();
}

void LoopExecutor::notify() {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

void LoopExecutor::call(const std::function<void()>& work) {
  if (std::this_thread::get_id() == thread_) {
    work();
    return;
  }
  // Shared with the posted call, which may outlive this wait: a call that
  // has not started when quitting is set never runs.
  struct Sent {
    bool started = false;
    bool ran = false;
    bool cancelled = false;
  };
  auto sent = std::make_shared<Sent>();
  post([this, sent, &work] {
    {
      std::lock_guard lock(mutex_);
      if (sent->cancelled) {
        return;
      }
      sent->started = true;
    }
    // The waiting thread goes on also when the call throws.
    struct Ran {
      LoopExecutor& loop;
      Sent& sent;
      ~Ran() {
        {
          std::lock_guard lock(loop.mutex_);
          sent.ran = true;
        }
        loop.changed_.notify_all();
      }
    } ran{*this, *sent};
    work();
  });
  std::unique_lock lock(mutex_);
  while (!sent->ran) {
    if (quitting_ && !sent->started) {
      sent->cancelled = true;
      throw TimeToQuit();
    }
    changed_.wait_for(lock, timing().tick, [&] { return sent->ran; });
  }
}

bool LoopExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    std::uint64_t seen;
    {
      std::lock_guard lock(mutex_);
      seen = changes_;
    }
    if (done()) {
      return true;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    std::deque<std::function<void()>> calls;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, std::min(deadline, now + timing().tick),
                          [&] { return changes_ != seen || !posted_.empty(); });
      calls.swap(posted_);
    }
    for (auto& work : calls) {
      work();
    }
  }
}

}  // namespace qb
