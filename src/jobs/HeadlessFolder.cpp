// The folder's views in memory for the command line.
#include "jobs/HeadlessFolder.h"

#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/ListingMerge.h"
#include "mail/MailItem.h"

namespace qb {
HeadlessFolder::HeadlessFolder(FolderDocument& document) : JobOwner(document) {}

HeadlessFolder::~HeadlessFolder() {
  // Posted calls still hold items; they go before the rows do.
  loop_.dropPosted();
}

// ---- window operations

void HeadlessFolder::refreshIcons(MailRef<MailFile> item) {
  // No icons here; the call only keeps the item until it has run.
  loop_.post([item] {});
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
  loop_.notify();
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
  loop_.notify();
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
  loop_.notify();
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

// ---- the window's thread

bool HeadlessFolder::waitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  return loop_.runUntil(done, timeout);
}

}  // namespace qb
