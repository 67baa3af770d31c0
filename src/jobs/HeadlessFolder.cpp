// The folder's views in memory for the command line, with the record of finished jobs.
#include "jobs/HeadlessFolder.h"

#include <algorithm>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/ListingMerge.h"
#include "jobs/Pop3Jobs.h"
#include "jobs/UploadJobs.h"
#include "mail/MailItem.h"
#include "net/Errors.h"

namespace qb {
HeadlessFolder::HeadlessFolder(FolderDocument& document) : JobOwner(document) {}

HeadlessFolder::~HeadlessFolder() {
  // Jobs and posted calls still hold items; they go before the rows do.
  std::lock_guard lock(mutex_);
  posted_.clear();
}

// ---- window operations

void HeadlessFolder::post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(call));
  }
  notifyChanged();
}

void HeadlessFolder::notifyChanged() {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

void HeadlessFolder::downloadFinished(MailRef<AsyncWindowJob> followUp) {
  post([this, followUp] {
    logText(LogLevel::Info, textOf(Text::JobDownloadFinished));
    followUp->markReady();
    followUp->run(*this);
  });
}

void HeadlessFolder::refreshIcons(MailRef<MailFile> item) {
  // No icons here; the call only keeps the item until it has run.
  post([item] {});
}

void HeadlessFolder::removeItem(MailBase& item, bool quiet) {
  const bool isFile = dynamic_cast<MailFile*>(&item) != nullptr;
  logMessage(LogLevel::Debug, isFile ? "Delete file %s" : "Delete mail %s",
             item.fileName().c_str());
  MailRef<MailBase> dropped;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    if (isFile) {
      const int row = findFileRowLocked(item);
      if (row >= 0) {
        dropped = MailRef<MailBase>(files_[static_cast<std::size_t>(row)].item.get());
        files_.erase(files_.begin() + row);
      }
    } else {
      const int row = findMailRowLocked(item);
      if (row >= 0) {
        dropped = MailRef<MailBase>(mails_[static_cast<std::size_t>(row)].item.get());
        mails_.erase(mails_.begin() + row);
      }
    }
    if (dropped && !quiet) {
      updateStatusTextLocked();
    }
  }
  if (!dropped) {
    logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
  }
  notifyChanged();
}

void HeadlessFolder::settleItem(MailFile& item) {
  bool found;
  {
    std::lock_guard lock(mutex_);
    const int row = findFileRowLocked(item);
    found = row >= 0;
    if (found) {
      files_[static_cast<std::size_t>(row)].inProgress = false;
    }
  }
  if (!found) {
    logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
  }
  notifyChanged();
}

void HeadlessFolder::relabelItem(MailFile& item) {
  // The label is the item's current name, read whenever the rows are shown.
  if (markOf(item) == Mark::NotShown) {
    logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
  }
}

void HeadlessFolder::progress(std::uint64_t done, std::uint64_t total) {
  if (onProgress_) {
    onProgress_(done, total);
  }
}

void HeadlessFolder::progressEnd() {
  if (onProgressEnd_) {
    onProgressEnd_();
  }
}

void HeadlessFolder::setProgressHandler(
    std::function<void(std::uint64_t, std::uint64_t)> onProgress, std::function<void()> onEnd) {
  onProgress_ = std::move(onProgress);
  onProgressEnd_ = std::move(onEnd);
}

// ---- the merge

void HeadlessFolder::mergeListing(std::vector<MailRef<MailFile>> files,
                                  std::vector<MailRef<Eml>> mails) {
  std::vector<FileRow> oldFiles;
  std::vector<MailRowData> oldMails;
  // Read before the lock: a file read has no place inside the one step.
  std::vector<UnsentEdit> unsent = UnsentEdits(accountCopy().unsentEditsFile).pending();
  {
    // One step: no flow or monitor call sees the views half replaced, and
    // none adds a row that the merge would then drop.
    std::lock_guard lock(mutex_);
    std::vector<ListingMerge::Row> before;
    for (const FileRow& row : files_) {
      before.push_back({row.item, row.inProgress});
    }
    ListingMerge merge(before, std::move(unsent));
    std::vector<FileRow> rows;
    for (MailRef<MailFile>& listed : files) {
      if (MailRef<MailFile> placed = merge.place(std::move(listed))) {
        rows.push_back({std::move(placed), false});
      }
    }
    for (ListingMerge::Row& row : merge.keptRows()) {
      rows.push_back({std::move(row.item), row.inProgress});
    }
    std::vector<MailRowData> mailRows;
    mailRows.reserve(mails.size());
    for (MailRef<Eml>& mail : mails) {
      mailRows.push_back({std::move(mail)});
    }
    oldFiles.swap(files_);
    oldMails.swap(mails_);
    files_ = std::move(rows);
    mails_ = std::move(mailRows);
    updateStatusTextLocked();
  }
  notifyChanged();
  // oldFiles and oldMails go here, outside the lock (releasing the last
  // reference of an item deletes its local copy).
}

void HeadlessFolder::sendToWindow(const std::function<void()>& call) {
  if (std::this_thread::get_id() == windowThread_) {
    call();
    return;
  }
  // Shared with the posted call, which may outlive this wait: a call that
  // has not started when quitting is set never runs.
  struct Sent {
    bool started = false;
    bool ran = false;
    bool cancelled = false;
  };
  auto sent = std::make_shared<Sent>();
  post([this, sent, &call] {
    {
      std::lock_guard lock(mutex_);
      if (sent->cancelled) {
        return;
      }
      sent->started = true;
    }
    // The waiting thread goes on also when the call throws.
    struct Ran {
      HeadlessFolder& folder;
      Sent& sent;
      ~Ran() {
        {
          std::lock_guard lock(folder.mutex_);
          sent.ran = true;
        }
        folder.changed_.notify_all();
      }
    } ran{*this, *sent};
    call();
  });
  std::unique_lock lock(mutex_);
  while (!sent->ran) {
    if (quitting && !sent->started) {
      sent->cancelled = true;
      throw TimeToQuit();
    }
    changed_.wait_for(lock, timing().tick, [&] { return sent->ran; });
  }
}

void HeadlessFolder::updateStatusText() {
  std::lock_guard lock(mutex_);
  updateStatusTextLocked();
}

void HeadlessFolder::updateStatusTextLocked() {
  statusText_ = countStatusText(ViewKind::File, static_cast<int>(files_.size()));
}

// ---- the views

int HeadlessFolder::findFileRowLocked(const MailBase& item) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].item.get() == &item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int HeadlessFolder::findMailRowLocked(const MailBase& item) const {
  for (std::size_t i = 0; i < mails_.size(); ++i) {
    if (mails_[i].item.get() == &item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

MailRef<MailFile> HeadlessFolder::findFileByName(const std::string& name) {
  std::lock_guard lock(mutex_);
  return MailRef<MailFile>(
      fileNamed(files_, name, [](const FileRow& row) { return row.item.get(); }));
}

JobOwner::Mark HeadlessFolder::markOf(const MailBase& item) {
  std::lock_guard lock(mutex_);
  const int row = findFileRowLocked(item);
  if (row >= 0) {
    return files_[static_cast<std::size_t>(row)].inProgress ? Mark::InProgress : Mark::Idle;
  }
  return findMailRowLocked(item) >= 0 ? Mark::Idle : Mark::NotShown;
}

JobOwner::Marking HeadlessFolder::markInProgressIfIdle(MailFile& item,
                                                       const std::function<bool()>& when) {
  std::lock_guard lock(mutex_);
  const int row = findFileRowLocked(item);
  if (row < 0) {
    return Marking::NotShown;
  }
  FileRow& entry = files_[static_cast<std::size_t>(row)];
  if (entry.inProgress) {
    return Marking::InProgress;
  }
  if (when && !when()) {
    return Marking::Declined;
  }
  entry.inProgress = true;
  return Marking::Marked;
}

void HeadlessFolder::addUploadRow(MailRef<MailFile> item) {
  std::lock_guard lock(mutex_);
  files_.push_back({std::move(item), true});
  updateStatusTextLocked();
}

std::vector<JobOwner::FileEntry> HeadlessFolder::fileEntries() {
  std::lock_guard lock(mutex_);
  return files_;
}

MailRef<MailBase> HeadlessFolder::itemAt(int row, ViewKind view) const {
  std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(row);
  if (view == ViewKind::File) {
    if (row >= 0 && index < files_.size()) {
      return MailRef<MailBase>(files_[index].item.get());
    }
  } else if (row >= 0 && index < mails_.size()) {
    return MailRef<MailBase>(mails_[index].item.get());
  }
  return {};
}

bool HeadlessFolder::isInProgress(int row) const {
  std::lock_guard lock(mutex_);
  return row >= 0 && static_cast<std::size_t>(row) < files_.size() &&
         files_[static_cast<std::size_t>(row)].inProgress;
}

void HeadlessFolder::setInProgress(int row, bool inProgress) {
  std::lock_guard lock(mutex_);
  if (row >= 0 && static_cast<std::size_t>(row) < files_.size()) {
    files_[static_cast<std::size_t>(row)].inProgress = inProgress;
  }
}

std::vector<HeadlessFolder::FileRow> HeadlessFolder::fileRows() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::vector<MailRef<Eml>> HeadlessFolder::mailRows() const {
  std::lock_guard lock(mutex_);
  std::vector<MailRef<Eml>> rows;
  for (const MailRowData& row : mails_) {
    rows.push_back(row.item);
  }
  return rows;
}

std::string HeadlessFolder::statusText() const {
  std::lock_guard lock(mutex_);
  return statusText_;
}

// ---- progress of the worker side

void HeadlessFolder::jobFinished(const ThreadJob& job, int result) {
  FinishedJob record{JobKind::Other, {}, result, 0, {}};
  if (dynamic_cast<const GetFileListJob*>(&job) != nullptr) {
    record.kind = JobKind::List;
  } else if (const auto* download = dynamic_cast<const FileDownloadJob*>(&job)) {
    record = {JobKind::Download, MailRef<MailBase>(&download->item()), result, 0, {}};
  } else if (const auto* removal = dynamic_cast<const DeleteFileJob*>(&job)) {
    record = {JobKind::Delete, MailRef<MailBase>(&removal->item()), result, 0, {}};
  } else if (const auto* confirm = dynamic_cast<const ConfirmUploadJob*>(&job)) {
    record = {JobKind::Confirm, MailRef<MailBase>(&confirm->item()), result, 0, {}};
  } else if (const auto* upload = dynamic_cast<const FileUploadJob*>(&job)) {
    const JobKind kind = dynamic_cast<const FileRenameJob*>(&job) != nullptr    ? JobKind::Rename
                         : dynamic_cast<const FileReplaceJob*>(&job) != nullptr ? JobKind::Replace
                                                                                : JobKind::Upload;
    record = {kind, MailRef<MailBase>(&upload->item()), result, 0, {}};
  }
  if (const auto* confirm = dynamic_cast<const ConfirmUploadJob*>(&job)) {
    record.keptSuperseded = confirm->keptSuperseded();
  }
  {
    std::lock_guard lock(mutex_);
    record.pass = static_cast<int>(passes_.size()) + 1;
    record.error = job.lastError();
    record.errorClass = job.lastErrorClass();
    finished_.push_back(std::move(record));
  }
  notifyChanged();
}

void HeadlessFolder::passFinished(bool clean, const std::string& failure) {
  {
    std::lock_guard lock(mutex_);
    passes_.push_back({clean, failure});
  }
  notifyChanged();
}

bool HeadlessFolder::passClean(const FinishedJob& job) const {
  std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(job.pass - 1);
  return index < passes_.size() && passes_[index].clean;
}

std::string HeadlessFolder::passFailure(const FinishedJob& job) const {
  std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(job.pass - 1);
  return index < passes_.size() ? passes_[index].failure : std::string();
}

std::vector<HeadlessFolder::FinishedJob> HeadlessFolder::finishedJobs() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

int HeadlessFolder::passes() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(passes_.size());
}

std::size_t HeadlessFolder::finishedMark() const {
  std::lock_guard lock(mutex_);
  return finished_.size();
}

std::optional<HeadlessFolder::FinishedJob> HeadlessFolder::uploadOutcome(const MailBase& item,
                                                                         std::size_t since) const {
  std::lock_guard lock(mutex_);
  for (auto it = finished_.rbegin(); it != finished_.rend() - static_cast<long>(since); ++it) {
    if (it->item.get() != &item) {
      continue;
    }
    const bool upload =
        it->kind == JobKind::Upload || it->kind == JobKind::Replace || it->kind == JobKind::Rename;
    if (it->kind == JobKind::Confirm || (upload && it->result < 0)) {
      return *it;
    }
    if (upload) {
      return std::nullopt;  // sent; its confirmation is still to come
    }
  }
  return std::nullopt;
}

std::optional<HeadlessFolder::FinishedJob> HeadlessFolder::lastFinished(const MailBase& item,
                                                                        JobKind kind,
                                                                        std::size_t since) const {
  std::lock_guard lock(mutex_);
  for (auto it = finished_.rbegin(); it != finished_.rend() - static_cast<long>(since); ++it) {
    if (it->item.get() == &item && it->kind == kind) {
      return *it;
    }
  }
  return std::nullopt;
}

int HeadlessFolder::cleanPasses() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(passes_.begin(), passes_.end(),
                                        [](const PassRecord& pass) { return pass.clean; }));
}

// ---- the window's thread

void HeadlessFolder::runPosted(std::chrono::milliseconds wait) {
  std::deque<std::function<void()>> calls;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return !posted_.empty(); });
    calls.swap(posted_);
  }
  for (auto& call : calls) {
    call();
  }
}

bool HeadlessFolder::waitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    std::uint64_t seen;
    {
      std::lock_guard lock(mutex_);
      seen = changes_;
    }
    if (done()) {
      return true;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    std::deque<std::function<void()>> calls;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, std::min(deadline, now + timing().tick),
                          [&] { return changes_ != seen || !posted_.empty(); });
      calls.swap(posted_);
    }
    for (auto& call : calls) {
      call();
    }
  }
}

}  // namespace qb
