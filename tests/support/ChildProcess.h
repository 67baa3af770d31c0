// Runs a program for a test: no shell, standard input from /dev/null, a bounded wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

class ScratchDir;

struct ChildOptions {
  // The whole environment ("NAME=value" entries); nothing: this process's.
  std::optional<std::vector<std::string>> environment;
  std::filesystem::path directory;  // empty: the current one
  bool ownSession = false;          // a session of its own: no controlling terminal
  bool mergeOutput = false;         // standard error goes into out
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
};

struct ChildResult {
  bool started = false;
  int startError = 0;     // why it did not start (an errno value)
  bool timedOut = false;  // killed when the time-out passed
  bool exited = false;    // ended by itself, not by a signal or the time-out
  int status = -1;        // the exit status when exited
  std::string out;
  std::string err;
};

// A child started with argv[0] (looked up in PATH unless it holds a slash),
// running while the test goes on; what it writes is collected by wait().
class RunningChild {
 public:
  RunningChild(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~RunningChild();  // kills and reaps a child that is still running
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signalNumber) const;
  // Waits at most options.timeout, then kills it.
  ChildResult wait();

 private:
  ChildOptions options_;
  std::unique_ptr<ScratchDir> io_;
  pid_t pid_ = -1;
  ChildResult result_;
};

// Runs argv[0] to its end and collects what it writes.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Pointers into `texts` for exec, ending in a null pointer.
std::vector<char*> pointersTo(std::vector<std::string>& texts);

// Waits for a started child at most `timeout`, then kills it. The exit status
// when it ended by itself, else -1; *timedOut tells which.
int waitForChild(pid_t child, std::chrono::milliseconds timeout, bool* timedOut = nullptr);

}  // namespace qb::test
