// quillbox-cli mount FOLDER.qb DIR: the folder as a directory until it is unmounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/CommandLine.h"
#include "cli/FileSession.h"
#include "cli/StopSignals.h"
#include "core/Logger.h"
#ifdef QB_HAVE_FUSE
#include "mount/FuseMount.h"
#include "mount/MountedFolder.h"
#endif

namespace qb::cli {
namespace {

using namespace std::chrono_literals;

#ifdef QB_HAVE_FUSE

// A number of seconds (fractions allowed) from an option; false when it is not one.
bool secondsOption(const Call& call, const char* name, std::chrono::milliseconds& into) {
  const std::optional<std::string> value = call.value(name);
  if (!value) {
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(value->c_str(), &end);
  if (value->empty() || *end != '\0' || errno != 0 || seconds < 0 || seconds > 86400) {
    return false;
  }
  into = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  return true;
}

// --daemon: the caller waits until the child mounted (or failed), then
// returns with its verdict; the child goes on alone. Returns -1 in the
// child, the exit code in the caller.
int detach(int& readyFd) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return fail(Text::CliMountFailed, "", std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    return fail(Text::CliMountFailed, "", std::strerror(errno));
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    readyFd = pipeFds[1];
    return -1;
  }
  ::close(pipeFds[1]);
  char ready = 0;
  ssize_t got;
  do {
    got = ::read(pipeFds[0], &ready, 1);
  } while (got < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  if (got == 1) {
    return exitOk;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : exitFailure;
}

// The mounted child tells its waiting parent, and leaves the terminal.
void detached(int readyFd) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  const char ready = 1;
  if (::write(readyFd, &ready, 1) != 1) {
    logMessage(LogLevel::Warning, "The waiting caller went away");
  }
  ::close(readyFd);
}

int mountFolder(Call& call) {
  const std::string& directory = call.operands[1];
  call.options.folderPath = call.operands[0];
  MountedFolder::Options options;
  options.readOnly = call.flag("--read-only");
  if (!secondsOption(call, "--settle", options.settle)) {
    return call.usageError(formatText(Text::CliMountBadSeconds, "--settle"));
  }
  if (!secondsOption(call, "--refresh", options.refresh)) {
    return call.usageError(formatText(Text::CliMountBadSeconds, "--refresh"));
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(Text::CliMountNotDirectory, directory.c_str());
  }
  if (const std::string why = FuseMount::unavailableReason(); !why.empty()) {
    return fail(Text::CliMountNoFuse, why.c_str());
  }
  int readyFd = -1;
  if (call.flag("--daemon")) {
    // Before any thread starts: a fork keeps only the calling one.
    if (const int verdict = detach(readyFd); verdict >= 0) {
      return verdict;
    }
  }

  FileSession session;
  if (const int failed = session.open(call.options)) {
    return failed;
  }
  MountQuestions questions;
  FolderFlows flows(session.folder(), questions);
  MountedFolder folder(session.folder(), flows, options);
  const auto stopped = [] { return stopSignal() != 0; };
  if (const std::string failure = folder.start(stopped); !failure.empty()) {
    return fail(Text::MountListingFailed, printable(failure).c_str());
  }
  FuseMount mount(folder);
  std::string failure;
  if (!mount.mount(directory, failure)) {
    return fail(Text::CliMountFailed, directory.c_str(), failure.c_str());
  }
  if (call.options.verbosity != Verbosity::Quiet && readyFd < 0) {
    std::fprintf(stderr, "%s\n",
                 formatText(Text::CliMountReady, call.operands[0].c_str(), directory.c_str(),
                            directory.c_str())
                     .c_str());
  }
  if (readyFd >= 0) {
    detached(readyFd);
  }
  while (!stopped() && !mount.ended()) {
    session.folder().waitUntil(
        [&] {
          folder.tick();
          return stopped() || mount.ended();
        },
        std::chrono::hours(1));
  }
  // A stop signal is the mount's normal end; a second one ends the uploads' wait.
  takeStopSignal();
  mount.unmount();
  const int left = folder.finish(std::chrono::minutes(5), stopped);
  if (left > 0) {
    return fail(Text::CliMountLeftPending, left);
  }
  return exitOk;
}

#else

int mountFolder(Call&) { return fail(Text::CliMountNotBuilt); }

#endif

}  // namespace

const GroupRule mountGroup = {
    "mount",
    Text::CliMountSummary,
    {{"",
      Text::CliMountSynopsis,
      Text::CliMountHelp,
      {{"--read-only"}, {"--daemon"}, {"--settle", nullptr, true}, {"--refresh", nullptr, true}},
      2,
      2,
      mountFolder}},
    true};

}  // namespace qb::cli
