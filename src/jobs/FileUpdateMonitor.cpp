// The file update monitor: change notices, ended processes and the sweep lead to the update check.
#include "jobs/FileUpdateMonitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "core/UniqueFd.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"

namespace qb {
namespace {

using Clock = SettlingChanges::Clock;

// Action codes of the change records, as the log shows them.
constexpr int actionModified = 3;
constexpr int actionMovedIn = 5;

std::string watchedSeconds(SettlingChanges::Clock::time_point time) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

class FileUpdateMonitor {
 public:
  explicit FileUpdateMonitor(JobOwner& owner) : owner_(owner) {}

  int run();

 private:
  bool start();
  bool watch(const std::string& directory);
  void follow();
  void collect();
  void noteChange(const std::string& name, int action);
  void settle(MailRef<MailFile> file);
  void tick();
  bool checkSettled();
  bool checkEndedProcess();
  void sweep();

  JobOwner& owner_;
  UniqueFd notifyFd_;
  int watch_ = -1;
  std::string directory_;
  unsigned documentChanges_ = 0;
  SettlingChanges settling_;
  // Where the sweep is: the index of the file it checked last, and that
  // file (compared, never used: the sweep goes on after it when the rows
  // moved meanwhile).
  std::size_t sweepIndex_ = 0;
  const MailFile* lastSwept_ = nullptr;
};

int FileUpdateMonitor::run() {
  logText(LogLevel::Info, textOf(Text::JobMonitorThreadStarted));
  if (start()) {
    while (!owner_.finishEvent.wait(timing().tick)) {
      follow();
      collect();
      tick();
    }
    logText(LogLevel::Info, textOf(Text::JobFinishSignalReceived));
  }
  settling_.clear();
  logText(LogLevel::Info, textOf(Text::JobMonitorThreadFinishing));
  return 0;
}

bool FileUpdateMonitor::start() {
  notifyFd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notifyFd_.valid()) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCreateNotifier));
    return false;
  }
  documentChanges_ = owner_.documentChanges();
  // Without a working directory (no document yet) or with one that cannot be
  // watched, the monitor still runs: the next document brings its directory
  // (follow), and the sweep and the watched processes need none.
  watch(owner_.accountCopy().fileDirectory);
  return true;
}

bool FileUpdateMonitor::watch(const std::string& directory) {
  if (watch_ >= 0) {
    ::inotify_rm_watch(notifyFd_.get(), watch_);
    watch_ = -1;
  }
  directory_ = directory;
  if (directory.empty()) {
    // No account yet, so nothing to watch (and no name to report); the
    // account's directory is watched once there is one.
    logMessage(LogLevel::Debug, "No working directory to watch yet");
    return true;
  }
  // Writes, closes after writing and files moved in; inotify does not look
  // into subdirectories, whose files match no row anyway.
  watch_ = ::inotify_add_watch(notifyFd_.get(), directory.c_str(),
                               IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
  if (watch_ < 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToOpenDirectory),
                           directory.c_str());
    return false;
  }
  logMessage(LogLevel::Debug, "Watching %s for changes", directory.c_str());
  return true;
}

// New, Open or the account sheet may have moved the working directory.
void FileUpdateMonitor::follow() {
  const unsigned changes = owner_.documentChanges();
  if (changes == documentChanges_) {
    return;
  }
  documentChanges_ = changes;
  const std::string directory = owner_.accountCopy().fileDirectory;
  if (directory != directory_) {
    logMessage(LogLevel::Debug, "Working directory is now %s", directory.c_str());
    settling_.clear();
    watch(directory);
  }
}

void FileUpdateMonitor::collect() {
  alignas(inotify_event) char buffer[65536];
  while (true) {
    const ssize_t count = ::read(notifyFd_.get(), buffer, sizeof buffer);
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
      // A record of a watch given up when the directory moved is stale.
      if (record->len == 0 || (record->mask & IN_Q_OVERFLOW) != 0 || record->wd != watch_) {
        continue;
      }
      noteChange(record->name, (record->mask & IN_MOVED_TO) != 0 ? actionMovedIn : actionModified);
    }
  }
}

void FileUpdateMonitor::noteChange(const std::string& name, int action) {
  logMessage(LogLevel::Debug, "File %s modified with action %d", name.c_str(), action);
  MailRef<MailFile> file = owner_.findFileByName(name);
  if (!file || file->state() != MailState::Downloaded) {
    return;
  }
  settle(std::move(file));
}

// A changed copy is checked once it has been left alone for the settle time,
// however the change was found. It is journaled at once, though: from now on
// no refresh, exit or crash may take the copy.
void FileUpdateMonitor::settle(MailRef<MailFile> file) {
  noteUnsentEdit(*file, file->lastWriteTime());
  settling_.note(std::move(file), Clock::now());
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
  const MailRef<MailFile> item = settling_.takeSettled(Clock::now(), timing().settleTime);
  if (!item) {
    return false;
  }
  owner_.checkForUpdate(*item);
  return true;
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
  owner_.checkForUpdate(*ended->item);
  return true;
}

// One file per idle tick, from a snapshot of the rows taken in one step; the
// check itself marks the row only if it is still shown and idle.
void FileUpdateMonitor::sweep() {
  const std::vector<JobOwner::FileEntry> entries = owner_.fileEntries();
  std::size_t next = lastSwept_ == nullptr ? 0 : sweepIndex_ + 1;
  for (std::size_t i = 0; lastSwept_ != nullptr && i < entries.size(); ++i) {
    if (entries[i].item.get() == lastSwept_) {
      next = i + 1;
      break;
    }
  }
  if (next >= entries.size()) {
    lastSwept_ = nullptr;  // from the top at the next idle tick
    return;
  }
  sweepIndex_ = next;
  const JobOwner::FileEntry& entry = entries[next];
  lastSwept_ = entry.item.get();
  // A file with a change notice that has not settled is still being written.
  if (entry.inProgress || settling_.contains(*entry.item)) {
    return;
  }
  // A change found here may be a write under way whose notice is still
  // unread: it settles like a notified one. A copy whose time cannot be read
  // goes to the check, which says why.
  const std::optional<bool> written = entry.item->writtenSinceNoted();
  if (!written) {
    owner_.checkForUpdate(*entry.item);
  } else if (*written) {
    settle(entry.item);
  }
}

}  // namespace

void SettlingChanges::note(MailRef<MailFile> item, Clock::time_point when) {
  for (Pending& pending : pending_) {
    if (pending.item.get() == item.get()) {
      pending.changed = when;
      logMessage(LogLevel::Debug, "%s updated time updated to %s", item->fileName().c_str(),
                 watchedSeconds(when).c_str());
      return;
    }
  }
  logMessage(LogLevel::Debug, "New update of %s registered with time %s", item->fileName().c_str(),
             watchedSeconds(when).c_str());
  pending_.push_back({std::move(item), when});
}

MailRef<MailFile> SettlingChanges::takeSettled(Clock::time_point now, Clock::duration settleTime) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (now - it->changed >= settleTime) {
      MailRef<MailFile> item = std::move(it->item);
      pending_.erase(it);
      return item;
    }
  }
  return {};
}

bool SettlingChanges::contains(const MailFile& item) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const Pending& p) { return p.item.get() == &item; });
}

int monitorThreadMain(JobOwner& owner) { return FileUpdateMonitor(owner).run(); }

}  // namespace qb
