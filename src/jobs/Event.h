// Manual- and auto-reset events for one thread to signal others.
#pragma once

#include <chrono>
#include <initializer_list>

namespace qb {

// A signal one thread sets and others wait for. A manual-reset event stays set
// until reset and releases every waiter; an auto-reset event releases one
// waiter and clears itself as it does.
class Event {
 public:
  enum class Reset { Manual, Auto };

  explicit Event(Reset reset, bool initiallySet = false) : reset_(reset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool isSet() const;

  // true when the event was set within the time-out (an auto-reset event is
  // consumed by the wait).
  bool wait(std::chrono::milliseconds timeout);

 private:
  friend int waitForAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout);
  bool consume();

  const Reset reset_;
  bool set_;
};

constexpr int waitTimedOut = -1;

// Index of the first set event among events (consuming it if auto-reset), or
// waitTimedOut. Earlier events win when several are set, so the one that must
// not be missed (shutdown) goes first.
int waitForAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout);

}  // namespace qb
