#include "jobs/HeadlessFolder.h"

#include <filesystem>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "jobs/AsyncRenameFile.h"
#include "jobs/ListingMerge.h"
#include "jobs/LocalCopy.h"
#include "jobs/Pop3Jobs.h"
#include "jobs/UploadJobs.h"
#include "mail/MailItem.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Copies the local copy out once the download is there.
class CopyLocalFile : public AsyncWindowJob {
 public:
  CopyLocalFile(MailBase& item, std::string destination, std::function<void(bool)> copied)
      : item_(MailRef<MailBase>(&item)),
        destination_(std::move(destination)),
        copied_(std::move(copied)) {}

  bool run(JobOwner&) override {
    const bool done = copy();
    if (copied_) {
      copied_(done);
    }
    return done;
  }

  void downloadFailed(JobOwner&) override {
    if (copied_) {
      copied_(false);
    }
  }

 private:
  ~CopyLocalFile() override = default;

  bool copy() {
    if (destination_.empty()) {
      return true;
    }
    fs::path target = destination_;
    if (destination_.back() == '/') {
      target /= item_->fileName();
    }
    return copyLocalFileTo(*item_, target);
  }

  MailRef<MailBase> item_;
  std::string destination_;
  std::function<void(bool)> copied_;
};

}  // namespace

HeadlessFolder::HeadlessFolder(const FolderDocument& document) : document_(document) {}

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
      for (auto it = mails_.begin(); it != mails_.end(); ++it) {
        if (it->item.get() == &item) {
          dropped = MailRef<MailBase>(it->item.get());
          mails_.erase(it);
          break;
        }
      }
    }
    if (dropped && !quiet) {
      updateStatusTextLocked();
    }
  }
  if (!dropped) {
    logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
  }
  changed_.notify_all();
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
  changed_.notify_all();
}

void HeadlessFolder::relabelItem(MailFile& item) {
  // The label is the item's current name, read whenever the rows are shown.
  if (findItem(ViewKind::File, item) < 0) {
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
  std::vector<MailRef<MailFile>> kept;
  {
    std::lock_guard lock(mutex_);
    for (FileRow& row : files_) {
      if (row.inProgress) {
        kept.push_back(row.item);
      }
    }
    oldFiles.swap(files_);
    oldMails.swap(mails_);
  }
  for (const auto& item : kept) {
    logText(LogLevel::Info, textOf(Text::JobKeptInIntermediateState), item->fileName().c_str());
  }
  std::vector<FileRow> rows;
  for (MailRef<MailFile>& listed : files) {
    if (dropRelatedTemporaryFile(listed, kept)) {
      continue;
    }
    rows.push_back({std::move(listed), false});
  }
  for (MailRef<MailFile>& item : kept) {
    rows.push_back({std::move(item), true});
  }
  std::vector<MailRowData> mailRows;
  mailRows.reserve(mails.size());
  for (MailRef<Eml>& mail : mails) {
    mailRows.push_back({std::move(mail)});
  }
  {
    std::lock_guard lock(mutex_);
    files_ = std::move(rows);
    mails_ = std::move(mailRows);
    updateStatusTextLocked();
  }
  changed_.notify_all();
  // oldFiles and oldMails go here, outside the lock (releasing the last
  // reference of an item deletes its local copy).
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

int HeadlessFolder::findFileByNameLocked(const std::string& name) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (equalsNoCase(files_[i].item->fileName(), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int HeadlessFolder::findItem(ViewKind view, const MailBase& item) {
  std::lock_guard lock(mutex_);
  if (view == ViewKind::File) {
    return findFileRowLocked(item);
  }
  for (std::size_t i = 0; i < mails_.size(); ++i) {
    if (mails_[i].item.get() == &item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int HeadlessFolder::findFileByName(const std::string& name) {
  std::lock_guard lock(mutex_);
  return findFileByNameLocked(name);
}

MailRef<MailBase> HeadlessFolder::itemAt(int index, std::optional<ViewKind> view) {
  std::lock_guard lock(mutex_);
  if (view.value_or(ViewKind::File) == ViewKind::File) {
    if (index >= 0 && static_cast<std::size_t>(index) < files_.size()) {
      return MailRef<MailBase>(files_[static_cast<std::size_t>(index)].item.get());
    }
  } else if (index >= 0 && static_cast<std::size_t>(index) < mails_.size()) {
    return MailRef<MailBase>(mails_[static_cast<std::size_t>(index)].item.get());
  }
  return {};
}

int HeadlessFolder::nextFileRow(int row) {
  std::lock_guard lock(mutex_);
  const auto next = static_cast<std::size_t>(row) + 1;
  return next < files_.size() ? static_cast<int>(next) : -1;
}

bool HeadlessFolder::isInProgress(int row) {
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
  {
    std::lock_guard lock(mutex_);
    record.pass = passes_ + 1;
    record.error = job.lastError();
    finished_.push_back(std::move(record));
  }
  changed_.notify_all();
}

void HeadlessFolder::passFinished(bool clean) {
  {
    std::lock_guard lock(mutex_);
    ++passes_;
    if (clean) {
      ++cleanPasses_;
    }
  }
  changed_.notify_all();
}

std::vector<HeadlessFolder::FinishedJob> HeadlessFolder::finishedJobs() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

int HeadlessFolder::passes() const {
  std::lock_guard lock(mutex_);
  return passes_;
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
  return cleanPasses_;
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    // Short slices: done() may depend on state that changes without a
    // notification (a file on disk).
    runPosted(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                       std::chrono::milliseconds(50)));
  }
  return true;
}

// ---- flows

std::unique_ptr<ThreadJob> HeadlessFolder::uploadFile(const std::string& sourcePath,
                                                      OverwriteMode& mode,
                                                      const OverwriteQuestion& ask) {
  const std::string name = uploadNameOf(sourcePath);
  if (name.empty()) {
    return {};
  }
  const int row = findFileByName(name);
  if (row < 0) {
    logText(LogLevel::Info, textOf(Text::JobUploadFile), sourcePath.c_str());
    auto item = makeMail<MailFile>(document_.fileDirectory, name);
    if (!copyToWorkingDirectory(sourcePath, item->fullPath())) {
      item->deleteLocalOnRelease = false;  // whatever is there is not this item's
      return nullptr;
    }
    auto job = std::make_unique<FileUploadJob>(*this, *item);
    {
      std::lock_guard lock(mutex_);
      files_.push_back({std::move(item), true});
      updateStatusTextLocked();
    }
    return job;
  }

  if (isInProgress(row)) {
    logText(LogLevel::Warning, textOf(Text::JobCannotOverwriteNow), name.c_str());
    return {};
  }
  switch (mode) {
    case OverwriteMode::SkipAll:
      logText(LogLevel::Info, textOf(Text::JobSkippedBySkipAll), sourcePath.c_str());
      return {};
    case OverwriteMode::Single:
      mode = ask(sourcePath, mode) == OverwriteMode::Ask ? OverwriteMode::Ask : OverwriteMode::Skip;
      break;
    case OverwriteMode::OverwriteAll:
      break;
    default:
      mode = ask(sourcePath, mode);
      break;
  }
  if (mode == OverwriteMode::Cancel) {
    logText(LogLevel::Notice, textOf(Text::JobAllUploadsCancelled));
    return {};
  }
  if (mode == OverwriteMode::Skip || mode == OverwriteMode::SkipAll) {
    logText(LogLevel::Info, textOf(Text::JobUploadSkipped), sourcePath.c_str());
    return {};
  }
  const auto item = refAs<MailFile>(itemAt(row, ViewKind::File));
  if (!item) {
    logText(LogLevel::Error, textOf(Text::JobEmptyMailFile), row);
    return {};
  }
  item->setState(MailState::NotDownloaded);
  if (!copyToWorkingDirectory(sourcePath, item->fullPath())) {
    return {};
  }
  setInProgress(row, true);
  return std::make_unique<FileReplaceJob>(*this, *item);
}

std::vector<MailRef<MailFile>> HeadlessFolder::uploadBatch(
    const std::vector<std::string>& sourcePaths, OverwriteMode mode, const OverwriteQuestion& ask) {
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  for (const std::string& path : sourcePaths) {
    auto job = uploadFile(path, mode, ask);
    if (mode == OverwriteMode::Cancel) {
      break;
    }
    if (job) {
      jobs.push_back(std::move(job));
    }
  }
  std::vector<MailRef<MailFile>> items;
  if (mode == OverwriteMode::Cancel) {
    // Nothing of a cancelled batch is sent: its new rows go and its replaced
    // copies are given up, as if their uploads had failed.
    for (auto& job : jobs) {
      job->onFailure();
    }
    return items;
  }
  for (auto& job : jobs) {
    items.push_back(MailRef<MailFile>(&static_cast<FileUploadJob&>(*job).item()));
    queueJob(std::move(job));
  }
  if (!items.empty()) {
    jobEvent.set();
  }
  return items;
}

std::unique_ptr<ThreadJob> HeadlessFolder::downloadRow(int row, ViewKind view,
                                                       const std::string& destination,
                                                       std::function<void(bool)> copied) {
  const auto item = itemAt(row, view);
  if (!item) {
    return {};
  }
  if (view == ViewKind::File && isInProgress(row)) {
    logText(LogLevel::Notice, textOf(Text::JobNotYetDownloadable), item->fileName().c_str());
    return {};
  }
  logText(LogLevel::Info, textOf(Text::JobGoingToDownload), item->fileName().c_str(),
          destination.c_str());
  auto followUp = makeMail<CopyLocalFile>(*item, destination, std::move(copied));
  return std::make_unique<FileDownloadJob>(*this, *item, std::move(followUp));
}

std::unique_ptr<ThreadJob> HeadlessFolder::deleteRow(int row, ViewKind view) {
  const auto item = itemAt(row, view);
  if (!item) {
    return {};
  }
  if (view == ViewKind::File && isInProgress(row)) {
    logText(LogLevel::Notice, textOf(Text::JobCannotDeleteNow), item->fileName().c_str());
    return {};
  }
  logText(LogLevel::Info, textOf(Text::JobGoingToDelete), item->fileName().c_str());
  return std::make_unique<DeleteFileJob>(*this, *item);
}

std::unique_ptr<ThreadJob> HeadlessFolder::renameRow(int row, const std::string& newName,
                                                     std::string& error) {
  const auto item = refAs<MailFile>(itemAt(row, ViewKind::File));
  if (!item) {
    return {};
  }
  if (isInProgress(row)) {
    error = formatText(Text::JobCannotRenameNow, item->fileName().c_str());
    logMessage(LogLevel::Notice, "%s", error.c_str());
    return {};
  }
  error = renameRefusal(newName);
  if (!error.empty()) {
    return {};
  }
  if (findFileByName(newName) >= 0) {
    error = formatText(Text::JobNameAlreadyExists, newName.c_str(), item->fileName().c_str());
    return {};
  }
  setInProgress(row, true);
  auto followUp = makeMail<AsyncRenameFile>(*item, newName);
  return std::make_unique<FileDownloadJob>(*this, *item, std::move(followUp));
}

}  // namespace qb
