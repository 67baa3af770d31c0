// The folder without a window: rows and flows in memory, for the command line and the engine tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/JobOwner.h"

namespace qb {

class FolderDocument;

// The window's side of the jobs without a window: the rows of the file view
// (each a counted item reference with its in-progress mark) and of the mail
// view in memory, the list merge, and the window's upload, download, delete
// and rename flows without dialogs. The thread that creates it plays the
// window's thread: posted calls wait for it in runPosted and waitUntil; the
// other operations run on the caller's thread under the model's lock.
class HeadlessFolder : public JobOwner {
 public:
  // The upload flow's overwrite mode, shared by the files of one batch.
  enum class OverwriteMode {
    Ask = 0,
    Overwrite = 0,  // the answer that overwrites this one file
    OverwriteAll = 1,
    Skip = 2,
    SkipAll = 3,
    Cancel = 4,
    Single = 5
  };
  // Asked when a file of the batch is already stored: for Single a plain
  // yes/no (answer Ask for yes, Skip for no), otherwise one of the first five.
  using OverwriteQuestion =
      std::function<OverwriteMode(const std::string& sourcePath, OverwriteMode mode)>;

  enum class JobKind { List, Download, Delete, Upload, Replace, Rename, Confirm, Other };
  struct FinishedJob {
    JobKind kind;
    MailRef<MailBase> item;  // none for a listing
    int result;
    int pass;           // the network pass it ran in (see passes())
    std::string error;  // the network error that failed it, if one did
  };
  struct FileRow {
    MailRef<MailFile> item;
    bool inProgress;
  };

  explicit HeadlessFolder(const FolderDocument& document);
  ~HeadlessFolder() override;

  // ---- JobOwner
  const FolderDocument& document() const override { return document_; }
  void downloadFinished(MailRef<AsyncWindowJob> followUp) override;
  void removeItem(MailBase& item, bool quiet) override;
  void settleItem(MailFile& item) override;
  void relabelItem(MailFile& item) override;
  void refreshIcons(MailRef<MailFile> item) override;
  void mergeListing(std::vector<MailRef<MailFile>> files, std::vector<MailRef<Eml>> mails) override;
  void updateStatusText() override;
  int findItem(ViewKind view, const MailBase& item) override;
  int findFileByName(const std::string& name) override;
  MailRef<MailBase> itemAt(int index, std::optional<ViewKind> view = std::nullopt) override;
  int nextFileRow(int row) override;
  bool isInProgress(int row) override;
  void setInProgress(int row, bool inProgress) override;
  void progress(std::uint64_t done, std::uint64_t total) override;
  void progressEnd() override;
  void jobFinished(const ThreadJob& job, int result) override;
  void passFinished(bool clean) override;

  // ---- the window's thread
  // Runs the posted calls; waits up to `wait` for the first when none is there.
  void runPosted(std::chrono::milliseconds wait);
  // Runs posted calls until done() holds (checked after each) or the time-out
  // passes; whether it holds.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // ---- what the views show
  std::vector<FileRow> fileRows() const;
  std::vector<MailRef<Eml>> mailRows() const;
  std::string statusText() const;
  std::vector<FinishedJob> finishedJobs() const;
  // Passes ended so far, and how many of them closed their sessions cleanly.
  int passes() const;
  int cleanPasses() const;
  // How many jobs have finished so far: a mark for the two look-ups below,
  // which only see jobs that finished after it.
  std::size_t finishedMark() const;
  // The end of the item's upload, replacement or rename: its confirmation
  // (result 1) or the failure of its upload or of its confirmation; none
  // while it is under way.
  std::optional<FinishedJob> uploadOutcome(const MailBase& item, std::size_t since = 0) const;
  // The latest job of that kind for the item, if one has finished.
  std::optional<FinishedJob> lastFinished(const MailBase& item, JobKind kind,
                                          std::size_t since = 0) const;
  // Whether the pass the job ran in has ended: its sessions said QUIT, so
  // the server has committed what the job deleted.
  bool passEnded(const FinishedJob& job) const { return passes() >= job.pass; }
  // Called with every progress report (on the network thread).
  void setProgressHandler(std::function<void(std::uint64_t done, std::uint64_t total)> onProgress,
                          std::function<void()> onEnd);

  // ---- the window's flows; each returns the job to queue or none, and
  // queues nothing itself
  std::unique_ptr<ThreadJob> uploadFile(const std::string& sourcePath, OverwriteMode& mode,
                                        const OverwriteQuestion& ask);
  // A batch of uploads sharing one overwrite decision: queued together (and
  // jobEvent set) unless the question cancels it; a cancelled batch takes its
  // rows back. The items of the queued jobs.
  std::vector<MailRef<MailFile>> uploadBatch(const std::vector<std::string>& sourcePaths,
                                             OverwriteMode mode, const OverwriteQuestion& ask);
  // Download of a row's item, followed by copying its local copy to
  // destination (a file path, or a directory ending in "/"; empty: none);
  // copied hears whether the copy was made.
  std::unique_ptr<ThreadJob> downloadRow(int row, ViewKind view, const std::string& destination,
                                         std::function<void(bool)> copied = {});
  std::unique_ptr<ThreadJob> deleteRow(int row, ViewKind view);
  // Checks the new name; on success marks the row and returns the download
  // that starts the rename. `error` gets the refusal in the user's language.
  std::unique_ptr<ThreadJob> renameRow(int row, const std::string& newName, std::string& error);

 private:
  struct MailRowData {
    MailRef<Eml> item;
  };

  void post(std::function<void()> call);
  int findFileRowLocked(const MailBase& item) const;
  int findFileByNameLocked(const std::string& name) const;
  void updateStatusTextLocked();

  const FolderDocument& document_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileRow> files_;
  std::vector<MailRowData> mails_;
  std::string statusText_;
  std::deque<std::function<void()>> posted_;
  std::vector<FinishedJob> finished_;
  int passes_ = 0;
  int cleanPasses_ = 0;
  std::function<void(std::uint64_t, std::uint64_t)> onProgress_;
  std::function<void()> onProgressEnd_;
};

}  // namespace qb
