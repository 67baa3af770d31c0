#include "jobs/Event.h"

#include <condition_variable>
#include <mutex>

namespace qb {
namespace {

// The program has a handful of events that are set a few times a second at
// most, so one lock and one condition for all of them costs nothing and makes
// waiting for any of several events simple.
std::mutex& eventMutex() {
  static std::mutex mutex;
  return mutex;
}

std::condition_variable& eventChanged() {
  static std::condition_variable changed;
  return changed;
}

}  // namespace

void Event::set() {
  {
    std::lock_guard lock(eventMutex());
    set_ = true;
  }
  eventChanged().notify_all();
}

void Event::reset() {
  std::lock_guard lock(eventMutex());
  set_ = false;
}

bool Event::isSet() const {
  std::lock_guard lock(eventMutex());
  return set_;
}

bool Event::consume() {
  if (!set_) {
    return false;
  }
  if (reset_ == Reset::Auto) {
    set_ = false;
  }
  return true;
}

bool Event::wait(std::chrono::milliseconds timeout) { return waitForAny({this}, timeout) == 0; }

int waitForAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(eventMutex());
  while (true) {
    int index = 0;
    for (Event* event : events) {
      if (event->consume()) {
        return index;
      }
      ++index;
    }
    if (eventChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: a set that raced with the time-out still counts.
      index = 0;
      for (Event* event : events) {
        if (event->consume()) {
          return index;
        }
        ++index;
      }
      return waitTimedOut;
    }
  }
}

}  // namespace qb
