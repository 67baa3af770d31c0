// The folder's rows, marks and merge, one step under one lock per call.
#include "jobs/FolderModel.h"

#include <algorithm>

#include "jobs/ListingMerge.h"

namespace qb {

// Holds the rows of the folder's two views behind one mutex and reports each change to a single
// listener. A public call takes the lock, looks the item up by address, changes or copies the
// rows, and releases the lock; calls that changed something then tell the listener. Callers get
// copies or counted references, so what they hold stays valid when the rows move afterwards. A
// merge builds the new file rows completely before it swaps them in, so readers see the old views
// or the new ones.
unsigned filesSignedByAnotherKey(const std::vector<FileRow>& rows) {
  return static_cast<unsigned>(std::count_if(
      rows.begin(), rows.end(), [](const FileRow& row) { return row.item->signedByAnotherKey(); }));
}

FolderModel::~FolderModel() = default;

// Call this with mutex_ released: the mutex is not recursive, so a listener that reads the model
// back would otherwise deadlock. listener_ is read without the lock, so it has to be set before
// other threads change the model.
void FolderModel::tell(FolderChange::Kind kind, MailBase* item) const {
  if (listener_) {
    listener_({kind, item});
  }
}

// The caller holds mutex_, and the index is good only until it is released. Rows are matched by
// the item's address, not by its name, so two items with the same name stay distinct.
int FolderModel::fileRowLocked(const MailBase& item) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].item.get() == &item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int FolderModel::mailRowLocked(const MailBase& item) const {
  for (std::size_t i = 0; i < mails_.size(); ++i) {
    if (mails_[i].get() == &item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<FileRow> FolderModel::fileRows() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::vector<MailRef<Eml>> FolderModel::mailRows() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

int FolderModel::fileCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(files_.size());
}

MailRef<MailFile> FolderModel::findFileByName(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // The counted reference is made while the lock is held, when the row still keeps the item alive;
  // after the unlock another thread could drop the row.
  return MailRef<MailFile>(
      fileNamed(files_, name, [](const FileRow& row) { return row.item.get(); }));
}

RowMark FolderModel::markOf(const MailBase& item) const {
  std::lock_guard lock(mutex_);
  const int row = fileRowLocked(item);
  if (row >= 0) {
    return files_[static_cast<std::size_t>(row)].inProgress ? RowMark::InProgress : RowMark::Idle;
  }
  // Mail rows carry no mark, so a mail that is shown is always Idle.
  return mailRowLocked(item) >= 0 ? RowMark::Idle : RowMark::NotShown;
}

RowMarking FolderModel::markInProgressIfIdle(MailFile& item, const std::function<bool()>& when) {
  {
    std::lock_guard lock(mutex_);
    const int row = fileRowLocked(item);
    if (row < 0) {
      return RowMarking::NotShown;
    }
    FileRow& entry = files_[static_cast<std::size_t>(row)];
    if (entry.inProgress) {
      return RowMarking::InProgress;
    }
    // Runs with mutex_ held and only for a row that is shown and idle. The condition must not call
    // the model, which would lock the same mutex twice. If it returns false, the row stays
    // unmarked and the listener hears nothing.
    if (when && !when()) {
      return RowMarking::Declined;
    }
    entry.inProgress = true;
  }
  tell(FolderChange::Kind::FileMarked, &item);
  return RowMarking::Marked;
}

bool FolderModel::settle(MailFile& item) {
  {
    std::lock_guard lock(mutex_);
    const int row = fileRowLocked(item);
    if (row < 0) {
      return false;
    }
    // Settling a row that is already idle succeeds too, and the listener is told again.
    files_[static_cast<std::size_t>(row)].inProgress = false;
  }
  tell(FolderChange::Kind::FileSettled, &item);
  return true;
}

bool FolderModel::remove(MailBase& item) {
  MailRef<MailBase> dropped;  // released after the views heard of it, outside the lock
  FolderChange::Kind kind = FolderChange::Kind::FileRemoved;
  {
    std::lock_guard lock(mutex_);
    if (const int row = fileRowLocked(item); row >= 0) {
      // This second reference is taken before the erase, since the row's own may be the last one;
      // item and the pointer given to the listener stay valid until the function returns.
      dropped = MailRef<MailBase>(files_[static_cast<std::size_t>(row)].item.get());
      files_.erase(files_.begin() + row);
    } else if (const int mail = mailRowLocked(item); mail >= 0) {
      dropped = MailRef<MailBase>(mails_[static_cast<std::size_t>(mail)].get());
      mails_.erase(mails_.begin() + mail);
      kind = FolderChange::Kind::MailRemoved;
    }
  }
  if (!dropped) {
    return false;
  }
  tell(kind, dropped.get());
  return true;
}

bool FolderModel::relabel(MailFile& item) {
  {
    std::lock_guard lock(mutex_);
    if (fileRowLocked(item) < 0) {
      return false;
    }
  }
  tell(FolderChange::Kind::Relabelled, &item);
  return true;
}

void FolderModel::addFileRow(MailRef<MailFile> item, bool inProgress) {
  // Taken before the move below, which leaves item without its reference.
  MailFile* added = item.get();
  {
    std::lock_guard lock(mutex_);
    files_.push_back({std::move(item), inProgress});
  }
  tell(FolderChange::Kind::FileAdded, added);
}

void FolderModel::addMailRow(MailRef<Eml> item) {
  Eml* added = item.get();
  {
    std::lock_guard lock(mutex_);
    mails_.push_back(std::move(item));
  }
  tell(FolderChange::Kind::MailAdded, added);
}

void FolderModel::merge(std::vector<MailRef<MailFile>> files, std::vector<MailRef<Eml>> mails,
                        std::vector<UnsentEdit> unsent) {
  std::vector<FileRow> oldFiles;
  std::vector<MailRef<Eml>> oldMails;
  {
    // One step: no flow or monitor call sees the views half replaced, and
    // none adds a row that the merge would then drop.
    std::lock_guard lock(mutex_);
    std::vector<ListingMerge::Row> before;
    before.reserve(files_.size());
    for (const FileRow& row : files_) {
      before.push_back({row.item, row.inProgress});
    }
    ListingMerge merge(before, std::move(unsent));
    std::vector<FileRow> rows;
    for (MailRef<MailFile>& listed : files) {
      // A listed file for which place returns no reference gets no row here. The placed ones keep
      // the order of the listing and start idle; the rows the merge kept follow them with their
      // old marks.
      if (MailRef<MailFile> placed = merge.place(std::move(listed))) {
        rows.push_back({std::move(placed), false});
      }
    }
    for (ListingMerge::Row& row : merge.keptRows()) {
      rows.push_back({std::move(row.item), row.inProgress});
    }
    oldFiles.swap(files_);
    oldMails.swap(mails_);
    files_ = std::move(rows);
    mails_ = std::move(mails);
  }
  tell(FolderChange::Kind::Listed);
  // oldFiles and oldMails go here, outside the lock and after the views
  // dropped theirs (releasing the last reference of an item deletes its
  // local copy).
}

}  // namespace qb
