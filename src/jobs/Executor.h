// The thread a front end runs the folder's calls on: the window's, the command line's loop.
#pragma once

#include <functional>

namespace qb {

// The one thread that owns a front end's view of the folder. Worker threads
// hand it work: a posted call is queued and the poster goes on; a sent call
// (call) returns once the work has run there, and runs at once when made on
// that thread. The window implements it over its event loop, the command
// line over its wait loop (LoopExecutor).
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> work) = 0;
  // May throw TimeToQuit when the program stops before the work started:
  // then it never runs.
  virtual void call(const std::function<void()>& work) = 0;
};

}  // namespace qb
