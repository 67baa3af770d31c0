// The folder as every front end shows it: file rows with their marks, mail rows, the merge,
// changes.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "folder/UnsentEdits.h"
#include "mail/MailItem.h"

namespace qb {

// A file row: the stored file's item and whether an operation on it is under
// way (an upload, a replacement, a rename).
struct FileRow {
  MailRef<MailFile> item;
  bool inProgress = false;
};

// The rows' files signed by a folder key the document does not hold: more
// than none means the document lost its FolderKey.
unsigned filesSignedByAnotherKey(const std::vector<FileRow>& rows);

enum class RowMark { NotShown, Idle, InProgress };
enum class RowMarking { Marked, NotShown, InProgress, Declined };

// What changed, for a view that follows the model (the window's item model).
struct FolderChange {
  enum class Kind {
    Listed,
    FileAdded,
    MailAdded,
    FileRemoved,
    MailRemoved,
    FileMarked,
    FileSettled,
    Relabelled
  };
  Kind kind;
  MailBase* item = nullptr;  // none for Listed
};

// The rows of the folder's two views, each a counted item reference, without
// Qt: the command line reads it, the window's item model views it. Every call
// is one step under the model's lock, from any thread, and no row number
// leaves it (a merge or a removal may move the rows between two calls). The
// listener hears of each change after the step, outside the lock, on the
// thread that made it.
class FolderModel {
 public:
  using Listener = std::function<void(const FolderChange&)>;

  FolderModel() = default;
  ~FolderModel();
  FolderModel(const FolderModel&) = delete;
  FolderModel& operator=(const FolderModel&) = delete;

  void setListener(Listener listener) { listener_ = std::move(listener); }

  std::vector<FileRow> fileRows() const;
  std::vector<MailRef<Eml>> mailRows() const;
  int fileCount() const;
  // The file the name stands for, ignoring case (the rule of ListingMerge.h);
  // none when no row carries it.
  MailRef<MailFile> findFileByName(const std::string& name) const;
  // Whether the item has a row (in its view) and, for a file, whether it is in progress.
  RowMark markOf(const MailBase& item) const;
  // Marks the item's row in progress when it is shown and idle and `when`
  // (none: always) holds; `when` runs within the step.
  RowMarking markInProgressIfIdle(MailFile& item, const std::function<bool()>& when);
  // Clears the row's mark; false when the item has no row.
  bool settle(MailFile& item);
  // Drops the item's row (a file's or a mail's); false when it has none.
  bool remove(MailBase& item);
  // The row's label is the item's name: tells the views it changed; false
  // when the item has no row.
  bool relabel(MailFile& item);
  // Appends a row in progress for a file about to be uploaded.
  void addUploadRow(MailRef<MailFile> item) { addFileRow(std::move(item), true); }
  void addFileRow(MailRef<MailFile> item, bool inProgress);
  void addMailRow(MailRef<Eml> item);
  // Replaces both views with a fresh listing in one step (ListingMerge),
  // keeping rows in progress and copies with unsent changes; takes over
  // every reference.
  void merge(std::vector<MailRef<MailFile>> files, std::vector<MailRef<Eml>> mails,
             std::vector<UnsentEdit> unsent);

 private:
  int fileRowLocked(const MailBase& item) const;
  int mailRowLocked(const MailBase& item) const;
  void tell(FolderChange::Kind kind, MailBase* item = nullptr) const;

  mutable std::mutex mutex_;
  std::vector<FileRow> files_;
  std::vector<MailRef<Eml>> mails_;
  Listener listener_;
};

}  // namespace qb
