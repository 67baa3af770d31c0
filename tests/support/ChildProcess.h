// Runs a program for a test: no shell, standard input from /dev/null, a bounded wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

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

// Runs argv[0] (looked up in PATH unless it holds a slash) and collects what
// it writes.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Pointers into `texts` for exec, ending in a null pointer.
std::vector<char*> pointersTo(std::vector<std::string>& texts);

// Waits for a started child at most `timeout`, then kills it. The exit status
// when it ended by itself, else -1; *timedOut tells which.
int waitForChild(pid_t child, std::chrono::milliseconds timeout, bool* timedOut = nullptr);

}  // namespace qb::test
