#include "jobs/FileUpdateMonitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

// Action codes of the change records, as the log shows them.
constexpr int actionModified = 3;
constexpr int actionMovedIn = 5;

class FileUpdateMonitor {
 public:
  explicit FileUpdateMonitor(JobOwner& owner) : owner_(owner) {}
  ~FileUpdateMonitor() {
    if (notifyFd_ >= 0) {
      ::close(notifyFd_);
    }
  }

  int run();

 private:
  struct Pending {
    MailRef<MailFile> item;
    Clock::time_point changed;
  };

  bool start(const std::string& directory);
  void collect();
  void noteChange(const std::string& name, int action);
  void tick();
  bool checkSettled();
  bool checkEndedProcess();
  void sweep();

  JobOwner& owner_;
  int notifyFd_ = -1;
  // Recently changed files with the time of their latest change, oldest first.
  std::vector<Pending> pendingUpdates_;
  int scanRow_ = -1;
};

int FileUpdateMonitor::run() {
  logText(LogLevel::Info, textOf(Text::JobMonitorThreadStarted));
  if (start(owner_.document().fileDirectory)) {
    while (!owner_.finishEvent.wait(timing().tick)) {
      collect();
      tick();
    }
    logText(LogLevel::Info, textOf(Text::JobFinishSignalReceived));
  }
  pendingUpdates_.clear();
  logText(LogLevel::Info, textOf(Text::JobMonitorThreadFinishing));
  return 0;
}

bool FileUpdateMonitor::start(const std::string& directory) {
  if (directory.empty()) {
    // No account yet, so no working copies to watch (and no name to report).
    logMessage(LogLevel::Debug, "No working directory to watch");
    return false;
  }
  notifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notifyFd_ < 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCreateNotifier));
    return false;
  }
  // Writes, closes after writing and files moved in; inotify does not look
  // into subdirectories, whose files match no row anyway.
  if (::inotify_add_watch(notifyFd_, directory.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToOpenDirectory),
                           directory.c_str());
    return false;
  }
  return true;
}

void FileUpdateMonitor::collect() {
  alignas(inotify_event) char buffer[65536];
  while (true) {
    const ssize_t count = ::read(notifyFd_, buffer, sizeof buffer);
    if (count < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToReadDirectoryChanges));
      }
      return;
    }
    if (count == 0) {
      return;
    }
    logMessage(LogLevel::Debug, "Here comes an update notification");
    logMessage(LogLevel::Debug2, "Directory change notifier returned %zd bytes", count);
    for (ssize_t offset = 0; offset < count;) {
      const auto* record = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + record->len);
      // An overflowed queue lost its records; the sweep finds those changes.
      if (record->len == 0 || (record->mask & IN_Q_OVERFLOW) != 0) {
        continue;
      }
      noteChange(record->name, (record->mask & IN_MOVED_TO) != 0 ? actionMovedIn : actionModified);
    }
  }
}

void FileUpdateMonitor::noteChange(const std::string& name, int action) {
  logMessage(LogLevel::Debug, "File %s modified with action %d", name.c_str(), action);
  const int row = owner_.findFileByName(name);
  if (row < 0) {
    return;
  }
  const auto file = refAs<MailFile>(owner_.itemAt(row, ViewKind::File));
  if (!file || file->state() != MailState::Downloaded) {
    return;
  }
  const auto now = Clock::now();
  const auto seconds = [](Clock::time_point time) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
  };
  for (Pending& pending : pendingUpdates_) {
    if (pending.item.get() == file.get()) {
      pending.changed = now;
      logMessage(LogLevel::Debug, "%s updated time updated to %lld", file->fileName().c_str(),
                 seconds(now));
      return;
    }
  }
  logMessage(LogLevel::Debug, "New update of %s registered with time %lld",
             file->fileName().c_str(), seconds(now));
  pendingUpdates_.push_back({file, now});
}

// At most one check per tick: a settled change, else an ended process, else
// the next row of the sweep.
void FileUpdateMonitor::tick() {
  if (checkSettled() || checkEndedProcess()) {
    return;
  }
  sweep();
}

bool FileUpdateMonitor::checkSettled() {
  const auto now = Clock::now();
  for (auto it = pendingUpdates_.begin(); it != pendingUpdates_.end(); ++it) {
    if (now - it->changed >= timing().settleTime) {
      const MailRef<MailFile> item = std::move(it->item);
      pendingUpdates_.erase(it);
      owner_.checkForUpdate(item.get(), -1);
      return true;
    }
  }
  return false;
}

bool FileUpdateMonitor::checkEndedProcess() {
  if (owner_.watchList.empty()) {
    return false;
  }
  bool failed = false;
  auto ended = owner_.watchList.takeEnded(failed);
  if (failed) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobErrorOnWaitingForEvent));
    return false;
  }
  if (!ended) {
    logMessage(LogLevel::Debug2, "Update monitor thread wait timeout");
    return false;
  }
  owner_.checkForUpdate(ended->item.get(), -1);
  return true;
}

void FileUpdateMonitor::sweep() {
  scanRow_ = owner_.nextFileRow(scanRow_);
  if (scanRow_ < 0 || owner_.isInProgress(scanRow_)) {
    return;
  }
  const auto file = refAs<MailFile>(owner_.itemAt(scanRow_, ViewKind::File));
  // A file with a change notice that has not settled is still being written:
  // it is checked once it has been left alone for the settle time.
  const bool settling = std::any_of(pendingUpdates_.begin(), pendingUpdates_.end(),
                                    [&](const Pending& p) { return p.item.get() == file.get(); });
  if (file && !settling) {
    owner_.checkForUpdate(file.get(), scanRow_);
  }
}

}  // namespace

int monitorThreadMain(JobOwner& owner) { return FileUpdateMonitor(owner).run(); }

}  // namespace qb
