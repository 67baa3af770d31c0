// The folder as a directory: attributes from the model, reads from working copies, writes to
// staging copies.
#include "mount/MountedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/MailboxJobs.h"
#include "mail/MailDate.h"
#include "mail/SafeFileName.h"
#include "net/Errors.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

timespec instantOf(const SystemTime& time) {
  timespec instant{};
  if (!instantOfLocalTime(time, instant)) {
    instant = {};
  }
  return instant;
}

bool uploadRunning(const Operation& upload) { return upload && !upload.outcome().finished(); }

// Waits for an operation a call started; 0 or -errno.
int waitFor(const Operation& operation, std::chrono::milliseconds limit) {
  if (!operation.wait(limit, true)) {
    return -EIO;
  }
  const Outcome outcome = operation.outcome();
  return outcome.failed() ? -errnoOf(outcome.category) : 0;
}

}  // namespace

bool MountQuestions::uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) {
    logText(LogLevel::Warning, textOf(Text::CliFileWindowsNameWarning), problem.c_str());
  }
  return true;
}

MountedFolder::MountedFolder(HeadlessFolder& folder, FolderFlows& flows, Options options)
    : folder_(folder), flows_(flows), options_(options) {
  const MailAccount& account = folder_.document().account;
  journal_ = account.unsentEditsFile;
  // Beside the working copies, in the same tree: the journal keeps copies
  // below the account only, and a crashed process's tree stays while the
  // journal names a copy in it.
  stagingDirectory_ =
      std::filesystem::path(account.fileDirectory).parent_path().string() + "/mount";
  if (::mkdir(stagingDirectory_.c_str(), 0700) != 0 && errno != EEXIST) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::MountNoStaging),
                           stagingDirectory_.c_str());
  }
}

MountedFolder::~MountedFolder() = default;

Operation MountedFolder::started(const std::function<PreparedJob()>& prepare) {
  Operation operation;
  try {
    folder_.executor().call([&] {
      PreparedJob step = prepare();
      operation = step.operation;
      std::vector<std::unique_ptr<ThreadJob>> jobs;
      jobs.push_back(std::move(step.job));
      flows_.queue(std::move(jobs));
    });
  } catch (const TimeToQuit&) {
    return {};
  }
  return operation;
}

// ---- the folder's thread

std::string MountedFolder::start(const std::function<bool()>& stop) {
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(std::make_unique<GetFileListJob>(folder_));
  listing_ = jobs.back()->operation();
  flows_.queue(std::move(jobs));
  lastListing_ = Clock::now();
  folder_.waitUntil([&] { return listing_.outcome().settled() || stop(); }, options_.wait);
  const Outcome outcome = listing_.outcome();
  if (!outcome.settled() || outcome.failed()) {
    return outcome.message.empty() ? textOf(Text::CliFileListingTimedOut) : outcome.message;
  }
  recoverJournal();
  return {};
}

void MountedFolder::recoverJournal() {
  std::set<std::string> named;
  for (const UnsentEdit& edit : UnsentEdits(journal_).pending()) {
    named.insert(edit.path);
    PreparedJob step = flows_.prepareUnsentUpload(edit);
    if (!step.job) {
      logText(LogLevel::Warning, textOf(Text::MountEditNotResent), edit.name.c_str(),
              step.operation.outcome().message.c_str());
      continue;
    }
    logText(LogLevel::Notice, textOf(Text::MountEditResent), edit.name.c_str(), edit.path.c_str());
    recovered_.emplace_back(edit.path, step.operation);
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(std::move(step.job));
    flows_.queue(std::move(jobs));
  }
  // Staging copies the journal does not name were stored before their
  // process ended.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(stagingDirectory_, error)) {
    if (named.count(entry.path().string()) == 0) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

void MountedFolder::tick() {
  const auto now = Clock::now();
  std::vector<std::shared_ptr<Pending>> due;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, pending] : pending_) {
      if (uploadRunning(pending->upload) || !pending->dirty) {
        continue;
      }
      if (pending->urgent || (pending->writers == 0 && now - pending->changed >= options_.settle)) {
        due.push_back(pending);
      }
    }
  }
  for (const auto& pending : due) {
    queueUpload(*pending);
  }
  settleUploads();
  if (now - lastListing_ >= options_.refresh && (!listing_ || listing_.outcome().settled())) {
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(std::make_unique<GetFileListJob>(folder_));
    listing_ = jobs.back()->operation();
    flows_.queue(std::move(jobs));
    lastListing_ = now;
  }
}

void MountedFolder::queueUpload(Pending& pending) {
  std::string path;
  std::string name;
  {
    std::lock_guard lock(mutex_);
    pending.dirty = false;
    pending.urgent = false;
    pending.failed = false;
    // Running from now on: an fsync waiting for it does not take the moment
    // before the flows made the job for the end of it.
    pending.upload = Operation::start();
    path = pending.path;
    name = pending.name;
  }
  // A replacement waits while the stored row is in progress (the last
  // version's confirmation).
  if (const MailRef<MailFile> stored = storedFile(name);
      stored && folder_.markOf(*stored) == JobOwner::Mark::InProgress) {
    std::lock_guard lock(mutex_);
    pending.upload = {};
    pending.dirty = true;
    pending.urgent = true;
    return;
  }
  const FolderFlows::Uploads uploads = flows_.upload({path}, OverwriteAnswer::OverwriteAll, {name});
  std::lock_guard lock(mutex_);
  if (uploads.operations.empty()) {
    pending.upload = Operation::refused(ErrorCategory::Other, textOf(Text::CliFileUnknownError));
  } else {
    pending.upload = uploads.operations.front();
  }
}

void MountedFolder::settleUploads() {
  std::vector<MailRef<MailFile>> deletions;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      Pending& pending = *it->second;
      const Outcome outcome = pending.upload.outcome();
      if (!pending.upload || !outcome.finished()) {
        ++it;
        continue;
      }
      if (outcome.failed()) {
        if (!pending.failed) {
          pending.failed = true;
          logText(LogLevel::Error, textOf(Text::MountUploadFailedKept), pending.name.c_str(),
                  outcome.message.c_str());
        }
        ++it;
        continue;
      }
      pending.upload = {};
      if (const MailRef<MailFile> stored = folder_.findFileByName(pending.name)) {
        pending.baseUidl = stored->uidl;
      }
      for (auto& old : pending.deleteAfter) {
        deletions.push_back(std::move(old));
      }
      pending.deleteAfter.clear();
      if (pending.dirty || pending.writers > 0) {
        ++it;
        continue;
      }
      forgetLocked(pending);
      it = pending_.erase(it);
    }
  }
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.reserve(deletions.size());
  for (const auto& old : deletions) {
    jobs.push_back(flows_.prepareDelete(*old).job);
  }
  flows_.queue(std::move(jobs));
  // A copy the journal gave back is the server's now.
  for (auto it = recovered_.begin(); it != recovered_.end();) {
    const Outcome outcome = it->second.outcome();
    if (!outcome.finished()) {
      ++it;
      continue;
    }
    if (!outcome.failed() && it->first.rfind(stagingDirectory_ + "/", 0) == 0) {
      ::unlink(it->first.c_str());
    }
    it = recovered_.erase(it);
  }
}

int MountedFolder::finish(std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, pending] : pending_) {
      pending->urgent = pending->dirty;
    }
  }
  const auto left = [this] {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [name, pending] : pending_) {
      count += pending->dirty || uploadRunning(pending->upload) ? 1 : 0;
    }
    for (const auto& [path, operation] : recovered_) {
      count += operation.outcome().finished() ? 0 : 1;
    }
    return count;
  };
  folder_.waitUntil(
      [&] {
        tick();
        return left() == 0 || stop();
      },
      limit);
  int notStored = left();
  std::lock_guard lock(mutex_);
  for (const auto& [name, pending] : pending_) {
    notStored += !pending->dirty && pending->failed ? 1 : 0;
  }
  return notStored;
}

// ---- attributes

MailRef<MailFile> MountedFolder::storedFile(const std::string& name) const {
  MailRef<MailFile> file = folder_.findFileByName(name);
  std::lock_guard lock(mutex_);
  if (file && hidden_.count(file.get()) != 0) {
    return {};
  }
  return file;
}

void MountedFolder::fill(struct stat& st, const Pending& pending) const {
  struct stat staged {};
  ::stat(pending.path.c_str(), &staged);
  st = {};
  st.st_mode = S_IFREG | (options_.readOnly ? 0444 : 0644);
  st.st_nlink = 1;
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  st.st_size = staged.st_size;
  st.st_blocks = staged.st_blocks;
  st.st_blksize = 64 * 1024;
  st.st_atim = staged.st_mtim;
  st.st_mtim = staged.st_mtim;
  st.st_ctim = staged.st_ctim;
}

void MountedFolder::fill(struct stat& st, const MailFile& file) const {
  st = {};
  const bool writable =
      !options_.readOnly && file.origin != FileOrigin::Foreign && !file.incompleteSet;
  st.st_mode = S_IFREG | (writable ? 0644 : 0444) | (file.executable ? 0111 : 0);
  st.st_nlink = 1;
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  st.st_size = file.sizeKnown() ? static_cast<off_t>(file.size) : 0;
  st.st_blocks = (st.st_size + 511) / 512;
  st.st_blksize = 64 * 1024;
  // The file's own last-write time, as uploaded; the upload's time besides.
  st.st_ctim = instantOf(file.date);
  st.st_mtim = file.lastUpdate.isZero() ? st.st_ctim : instantOf(file.lastUpdate);
  st.st_atim = st.st_mtim;
}

int MountedFolder::attributes(const std::string& name, struct stat& st) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = pending_.find(name); found != pending_.end()) {
      fill(st, *found->second);
      return 0;
    }
  }
  const MailRef<MailFile> file = storedFile(name);
  if (!file) {
    return -ENOENT;
  }
  fill(st, *file);
  return 0;
}

std::vector<std::pair<std::string, struct stat>> MountedFolder::entries() {
  std::vector<std::pair<std::string, struct stat>> result;
  // One entry per name, as a look-up by that name finds it (ignoring case).
  std::map<std::string, MailRef<MailFile>> byName;
  std::set<std::string> doubled;
  for (const FileRow& row : folder_.fileRows()) {
    const std::string key = lowerAscii(row.item->fileName());
    if (!byName.emplace(key, row.item).second) {
      doubled.insert(key);
    }
  }
  for (const std::string& key : doubled) {
    byName[key] = folder_.findFileByName(byName[key]->fileName());
  }
  std::lock_guard lock(mutex_);
  for (const auto& [name, pending] : pending_) {
    byName.erase(lowerAscii(name));
    struct stat st {};
    fill(st, *pending);
    result.emplace_back(name, st);
  }
  for (const auto& [key, file] : byName) {
    if (file && hidden_.count(file.get()) == 0) {
      struct stat st {};
      fill(st, *file);
      result.emplace_back(file->fileName(), st);
    }
  }
  return result;
}

// ---- reading

int MountedFolder::ensureDownloaded(const MailRef<MailFile>& file) {
  if (file->incompleteSet) {
    return -EIO;
  }
  Operation download;
  {
    // Every reader that opens the file meanwhile waits for the same download.
    std::lock_guard starting(downloadLock_);
    const bool copyThere = ::access(file->fullPath().c_str(), F_OK) == 0;
    if (copyThere && file->state() == MailState::Downloaded) {
      return 0;
    }
    // A file being uploaded is read from the copy it is sent from.
    if (copyThere && file->state() != MailState::Downloading &&
        folder_.markOf(*file) == JobOwner::Mark::InProgress && file->newFileName().empty()) {
      return 0;
    }
    Operation& shared = downloads_[file->fullPath()];
    if (shared && !shared.outcome().finished()) {
      download = shared;
    } else {
      download = started([&] { return flows_.prepareDownload(*file, {}); });
      if (!download) {
        return -EIO;
      }
      shared = download;
    }
  }
  return waitFor(download, options_.wait);
}

int MountedFolder::newHandle(const std::string& name, UniqueFd fd, std::shared_ptr<Pending> pending,
                             std::uint64_t& handle) {
  if (!fd.valid()) {
    return -errno;
  }
  std::lock_guard lock(mutex_);
  handle = nextHandle_++;
  handles_[handle] = Handle{name, std::move(fd), std::move(pending)};
  return 0;
}

int MountedFolder::open(const std::string& name, int flags, std::uint64_t& handle) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
  if (writing && options_.readOnly) {
    return -EROFS;
  }
  if (!writing) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = pending_.find(name); found != pending_.end()) {
        pending = found->second;
      }
    }
    if (pending) {
      return newHandle(name, UniqueFd(::open(pending->path.c_str(), O_RDONLY | O_CLOEXEC)), pending,
                       handle);
    }
    const MailRef<MailFile> file = storedFile(name);
    if (!file) {
      return -ENOENT;
    }
    if (const int failed = ensureDownloaded(file)) {
      return failed;
    }
    return newHandle(name, UniqueFd(::open(file->fullPath().c_str(), O_RDONLY | O_CLOEXEC)), {},
                     handle);
  }
  std::shared_ptr<Pending> pending;
  if (const int failed = pendingFor(name, (flags & O_TRUNC) != 0, pending)) {
    return failed;
  }
  const int opened =
      newHandle(name, UniqueFd(::open(pending->path.c_str(), O_RDWR | O_CLOEXEC)), pending, handle);
  if (opened == 0) {
    std::lock_guard lock(mutex_);
    ++pending->writers;
  }
  return opened;
}

int MountedFolder::create(const std::string& name, std::uint64_t& handle) {
  if (options_.readOnly) {
    return -EROFS;
  }
  if (name.empty() || makeSafeFileName(name) != name) {
    return -EINVAL;
  }
  return open(name, O_RDWR | O_TRUNC, handle);
}

std::string MountedFolder::stagingPath(const std::string& name) const {
  return stagingDirectory_ + "/" + name;
}

int MountedFolder::pendingFor(const std::string& name, bool truncate,
                              std::shared_ptr<Pending>& pending) {
  // One writer at a time makes a staging copy.
  std::lock_guard making(makingLock_);
  {
    std::lock_guard lock(mutex_);
    if (const auto found = pending_.find(name); found != pending_.end()) {
      pending = found->second;
      if (truncate && ::truncate(pending->path.c_str(), 0) == 0) {
        pending->dirty = true;
        pending->changed = Clock::now();
        journal(*pending);
      }
      return 0;
    }
  }
  const MailRef<MailFile> stored = storedFile(name);
  if (stored && (stored->origin == FileOrigin::Foreign || stored->incompleteSet)) {
    return -EACCES;
  }
  auto made = std::make_shared<Pending>();
  made->name = name;
  made->path = stagingPath(name);
  made->changed = Clock::now();
  if (stored) {
    made->baseUidl = stored->uidl;
    if (folder_.markOf(*stored) == JobOwner::Mark::InProgress) {
      return -EBUSY;
    }
  }
  if (stored && !truncate) {
    if (const int failed = ensureDownloaded(stored)) {
      return failed;
    }
    if (!copyFileReplacing(stored->fullPath(), made->path, 0600)) {
      return -EIO;
    }
  } else {
    const UniqueFd fd(
        ::open(made->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      return -errno;
    }
  }
  std::lock_guard lock(mutex_);
  // A new file, or an emptied one, is a change already.
  made->dirty = truncate || !stored;
  if (made->dirty) {
    journal(*made);
  }
  pending_[name] = made;
  pending = made;
  return 0;
}

void MountedFolder::journal(Pending& pending) {
  if (pending.journaled || journal_.empty()) {
    return;
  }
  // Any time of the staging copy is a change: the journal keeps it until
  // the server holds it.
  UnsentEdit edit;
  edit.path = pending.path;
  edit.name = pending.name;
  edit.uidl = pending.baseUidl;
  edit.noted = static_cast<std::int64_t>(std::time(nullptr));
  UnsentEdits(journal_).note(edit);
  pending.journaled = true;
}

void MountedFolder::forgetLocked(Pending& pending) {
  if (pending.journaled) {
    UnsentEdits(journal_).forget(pending.path);
    pending.journaled = false;
  }
  ::unlink(pending.path.c_str());
}

long MountedFolder::read(std::uint64_t handle, char* buffer, std::size_t size, off_t offset) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
      return -EBADF;
    }
    fd = found->second.fd.get();
  }
  const ssize_t got = ::pread(fd, buffer, size, offset);
  return got < 0 ? -errno : got;
}

long MountedFolder::write(std::uint64_t handle, const char* bytes, std::size_t size, off_t offset) {
  std::lock_guard lock(mutex_);
  const auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.pending) {
    return -EBADF;
  }
  const ssize_t wrote = ::pwrite(found->second.fd.get(), bytes, size, offset);
  if (wrote < 0) {
    return -errno;
  }
  Pending& pending = *found->second.pending;
  pending.dirty = true;
  pending.changed = Clock::now();
  journal(pending);
  return wrote;
}

int MountedFolder::truncate(const std::string& name, off_t size, std::uint64_t handle) {
  if (options_.readOnly) {
    return -EROFS;
  }
  std::shared_ptr<Pending> pending;
  if (handle != 0) {
    std::lock_guard lock(mutex_);
    if (const auto found = handles_.find(handle); found != handles_.end()) {
      pending = found->second.pending;
    }
  }
  if (!pending) {
    if (const int failed = pendingFor(name, size == 0, pending)) {
      return failed;
    }
  }
  std::lock_guard lock(mutex_);
  if (::truncate(pending->path.c_str(), size) != 0) {
    return -errno;
  }
  pending->dirty = true;
  pending->changed = Clock::now();
  journal(*pending);
  return 0;
}

int MountedFolder::setTimes(const std::string& name, const timespec times[2]) {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(name);
  if (found == pending_.end()) {
    // A stored file keeps the time it was uploaded with.
    return 0;
  }
  if (::utimensat(AT_FDCWD, found->second->path.c_str(), times, 0) != 0) {
    return -errno;
  }
  return 0;
}

int MountedFolder::release(std::uint64_t handle) {
  {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
      return 0;
    }
    if (const auto& pending = found->second.pending; pending) {
      const int flags = ::fcntl(found->second.fd.get(), F_GETFL);
      if ((flags & O_ACCMODE) != O_RDONLY && pending->writers > 0) {
        --pending->writers;
        // The settle time runs from the last close.
        pending->changed = Clock::now();
      }
    }
    handles_.erase(found);
  }
  folder_.executor().post([] {});
  return 0;
}

int MountedFolder::fsync(const std::string& name) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(name);
    if (found == pending_.end()) {
      return 0;  // nothing of it waits to be stored
    }
    pending = found->second;
    if (pending->dirty || pending->failed) {
      pending->dirty = true;
      pending->urgent = true;
    }
  }
  folder_.executor().post([] {});
  const auto deadline = Clock::now() + options_.wait;
  while (Clock::now() < deadline) {
    Operation upload;
    {
      std::lock_guard lock(mutex_);
      if (!pending->dirty && !uploadRunning(pending->upload)) {
        // The upload's own outcome: the folder's thread notes a failure
        // only at its next tick.
        const bool failed = pending->failed || pending->upload.outcome().failed();
        return failed ? -EIO : 0;
      }
      upload = pending->upload;
    }
    if (upload) {
      upload.wait(100ms, true);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  return -EIO;
}

// ---- names

int MountedFolder::unlink(const std::string& name) {
  if (options_.readOnly) {
    return -EROFS;
  }
  bool hadPending = false;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = pending_.find(name); found != pending_.end()) {
      if (uploadRunning(found->second->upload)) {
        return -EBUSY;
      }
      forgetLocked(*found->second);
      pending_.erase(found);
      hadPending = true;
    }
  }
  const MailRef<MailFile> stored = storedFile(name);
  if (!stored) {
    return hadPending ? 0 : -ENOENT;
  }
  const Operation deletion = started([&] { return flows_.prepareDelete(*stored); });
  return deletion ? waitFor(deletion, options_.wait) : -EIO;
}

int MountedFolder::rename(const std::string& from, const std::string& to, bool noReplace) {
  if (options_.readOnly) {
    return -EROFS;
  }
  if (from == to) {
    return 0;
  }
  if (to.empty() || makeSafeFileName(to) != to) {
    return -EINVAL;
  }
  const MailRef<MailFile> storedFrom = storedFile(from);
  const MailRef<MailFile> storedTo = equalsNoCase(from, to) ? MailRef<MailFile>() : storedFile(to);
  if (storedTo && (storedTo->origin == FileOrigin::Foreign || storedTo->incompleteSet)) {
    return -EACCES;
  }
  {
    std::lock_guard lock(mutex_);
    const auto source = pending_.find(from);
    const auto target = pending_.find(to);
    if (noReplace && (storedTo || target != pending_.end())) {
      return -EEXIST;
    }
    if (source != pending_.end()) {
      // A copy being written moves to the new name: an editor's temporary
      // renamed over a file becomes one replacement of that file.
      std::shared_ptr<Pending> moved = source->second;
      if (uploadRunning(moved->upload) ||
          (target != pending_.end() && uploadRunning(target->second->upload))) {
        return -EBUSY;
      }
      const std::string path = stagingPath(to);
      if (::rename(moved->path.c_str(), path.c_str()) != 0) {
        return -errno;
      }
      if (target != pending_.end()) {
        target->second->path.clear();  // its copy was just replaced
        if (target->second->journaled) {
          UnsentEdits(journal_).forget(path);
        }
        pending_.erase(target);
      }
      const std::string oldPath = moved->path;
      const bool wasJournaled = moved->journaled;
      pending_.erase(from);
      moved->name = to;
      moved->path = path;
      moved->baseUidl = storedTo ? storedTo->uidl : std::string();
      moved->dirty = true;
      moved->changed = Clock::now();
      if (storedFrom) {
        // The stored file under the old name goes once the new one is in.
        hidden_.insert(storedFrom.get());
        moved->deleteAfter.push_back(storedFrom);
      }
      // Noted under its new path before the old entry goes: the journal
      // names the copy all the time.
      moved->journaled = false;
      journal(*moved);
      if (wasJournaled) {
        UnsentEdits(journal_).forget(oldPath);
      }
      pending_[to] = moved;
      return 0;
    }
    if (target != pending_.end()) {
      if (uploadRunning(target->second->upload)) {
        return -EBUSY;
      }
      forgetLocked(*target->second);
      pending_.erase(target);
    }
  }
  if (!storedFrom) {
    return -ENOENT;
  }
  if (storedFrom->origin == FileOrigin::Foreign || storedFrom->incompleteSet) {
    return -EACCES;
  }
  if (!storedTo) {
    // A plain rename: the rename flow (upload under the new name, then the
    // old mail goes).
    const Operation renaming = started([&] { return flows_.prepareRename(*storedFrom, to); });
    return renaming ? waitFor(renaming, options_.wait) : -EIO;
  }
  // Over a stored name: its content replaces that file, then the old name goes.
  if (const int failed = ensureDownloaded(storedFrom)) {
    return failed;
  }
  std::shared_ptr<Pending> pending;
  if (const int failed = pendingFor(to, true, pending)) {
    return failed;
  }
  std::lock_guard lock(mutex_);
  if (!copyFileReplacing(storedFrom->fullPath(), pending->path, 0600)) {
    return -EIO;
  }
  pending->dirty = true;
  pending->urgent = true;
  hidden_.insert(storedFrom.get());
  pending->deleteAfter.push_back(storedFrom);
  return 0;
}

// ---- facts

int MountedFolder::factNames(const std::string& name, std::vector<std::string>& names) {
  struct stat st {};
  if (const int failed = attributes(name, st)) {
    return failed;
  }
  names = {"user.quillbox.state"};
  if (storedFile(name)) {
    for (const char* key :
         {"user.quillbox.encrypted", "user.quillbox.origin", "user.quillbox.uploaded",
          "user.quillbox.uidl", "user.quillbox.parts"}) {
      names.emplace_back(key);
    }
  }
  return 0;
}

int MountedFolder::fact(const std::string& name, const std::string& key, std::string& value) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = pending_.find(name); found != pending_.end()) {
      pending = found->second;
    }
  }
  const MailRef<MailFile> file = storedFile(name);
  if (!pending && !file) {
    return -ENOENT;
  }
  if (key == "user.quillbox.state") {
    if (pending) {
      std::lock_guard lock(mutex_);
      value =
          pending->failed ? "upload failed: kept in the journal of unsent changes" : "being stored";
    } else if (file->incompleteSet) {
      value = "read-only: an incomplete set of parts";
    } else if (file->origin == FileOrigin::Foreign) {
      value = "read-only: not this folder's own file";
    } else {
      value = "stored";
    }
    return 0;
  }
  if (!file) {
    return -ENODATA;
  }
  if (key == "user.quillbox.encrypted") {
    value = file->encrypted ? "yes" : "no";
  } else if (key == "user.quillbox.origin") {
    value = file->origin == FileOrigin::Own         ? "own"
            : file->origin == FileOrigin::NotSigned ? "unsigned"
                                                    : "foreign";
  } else if (key == "user.quillbox.uploaded") {
    value = formatMailDate(file->date);
  } else if (key == "user.quillbox.uidl") {
    value = file->uidl;
  } else if (key == "user.quillbox.parts") {
    value = std::to_string(file->parts.empty() ? 1 : file->parts.size());
  } else {
    return -ENODATA;
  }
  return 0;
}

std::int64_t MountedFolder::usedBytes() const { return folder_.serverTotalBytes.load(); }

}  // namespace qb
