#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "support/ScratchDir.h"

extern char** environ;

namespace qb::test {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

int waitForChild(pid_t child, std::chrono::milliseconds timeout, bool* timedOut) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool killed = false;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut != nullptr) {
    *timedOut = killed;
  }
  return !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunningChild::RunningChild(const std::vector<std::string>& argv, const ChildOptions& options)
    : options_(options), io_(std::make_unique<ScratchDir>()) {
  const std::string outPath = (*io_ / "out").string();
  const std::string errPath = (*io_ / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (options.mergeOutput) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  if (!options.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownSession) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  }
  std::vector<std::string> argvText = argv;
  std::vector<char*> args = pointersTo(argvText);
  std::vector<std::string> environment = options.environment.value_or(std::vector<std::string>());
  std::vector<char*> envp = pointersTo(environment);

  const int spawned = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(),
                                   options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    pid_ = -1;
    result_.startError = spawned;
    return;
  }
  result_.started = true;
}

RunningChild::~RunningChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitForChild(pid_, std::chrono::seconds(5));
  }
}

void RunningChild::signal(int signalNumber) const {
  if (pid_ > 0) {
    kill(pid_, signalNumber);
  }
}

ChildResult RunningChild::wait() {
  if (pid_ <= 0) {
    return result_;
  }
  const int status = waitForChild(pid_, options_.timeout, &result_.timedOut);
  pid_ = -1;
  result_.exited = !result_.timedOut && status >= 0;
  result_.status = status;
  result_.out = readFileBytes(*io_ / "out");
  if (!options_.mergeOutput) {
    result_.err = readFileBytes(*io_ / "err");
  }
  return result_;
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  return RunningChild(argv, options).wait();
}

}  // namespace qb::test
