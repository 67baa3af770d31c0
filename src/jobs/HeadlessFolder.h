// The folder's views in memory for the command line: rows, marks, the merge and the finished jobs.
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
#include <thread>
#include <vector>

#include "jobs/JobOwner.h"

namespace qb {

class FolderDocument;

// The window's side of the jobs without a window: the rows of the file view
// (each a counted item reference with its in-progress mark) and of the mail
// view in memory, and the list merge; the command line runs the folder flows
// (FolderFlows) on it. The thread that creates it plays the window's thread:
// posted calls wait for it in runPosted and waitUntil; the other operations
// run on the caller's thread, each as one step under the model's lock.
class HeadlessFolder : public JobOwner {
 public:
  enum class JobKind { List, Download, Delete, Upload, Replace, Rename, Confirm, Other };
  struct FinishedJob {
    JobKind kind;
    MailRef<MailBase> item;  // none for a listing
    int result;
    int pass;                     // the network pass it ran in (see passes())
    std::string error;            // the network error that failed it, if one did
    std::string errorClass = {};  // that error's className()
    // A confirmation whose superseded mail the server refused to delete.
    bool keptSuperseded = false;
  };
  using FileRow = FileEntry;

  explicit HeadlessFolder(FolderDocument& document);
  ~HeadlessFolder() override;

  // ---- JobOwner
  void downloadFinished(MailRef<AsyncWindowJob> followUp) override;
  void removeItem(MailBase& item, bool quiet) override;
  void settleItem(MailFile& item) override;
  void relabelItem(MailFile& item) override;
  void refreshIcons(MailRef<MailFile> item) override;
  void mergeListing(std::vector<MailRef<MailFile>> files, std::vector<MailRef<Eml>> mails) override;
  void updateStatusText() override;
  // Posted, and waited for: the creating thread runs it in runPosted or
  // waitUntil.
  void sendToWindow(const std::function<void()>& call) override;
  MailRef<MailFile> findFileByName(const std::string& name) override;
  Mark markOf(const MailBase& item) override;
  Marking markInProgressIfIdle(MailFile& item, const std::function<bool()>& when) override;
  void addUploadRow(MailRef<MailFile> item) override;
  std::vector<FileEntry> fileEntries() override;
  void progress(std::uint64_t done, std::uint64_t total) override;
  void progressEnd() override;
  void jobFinished(const ThreadJob& job, int result) override;
  void passFinished(bool clean, const std::string& failure) override;

  // ---- the window's thread
  // Runs the posted calls; waits up to `wait` for the first when none is there.
  void runPosted(std::chrono::milliseconds wait);
  // Runs posted calls until done() holds or the time-out passes; whether it
  // holds. done() is checked again after every change the worker side makes
  // (a finished job or pass, a merge, a row settled or removed, a posted
  // call), and at least once a tick for what changes without telling (a stop
  // signal).
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // ---- what the views show (the window's thread)
  std::vector<FileRow> fileRows() const;
  // The item of a row and its mark, for the command line's look-ups and for
  // tests that set up a row.
  MailRef<MailBase> itemAt(int row, ViewKind view = ViewKind::File) const;
  bool isInProgress(int row) const;
  void setInProgress(int row, bool inProgress);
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
  // Whether that pass ended cleanly: every deletion of it was committed.
  // Otherwise why not (empty while it runs or when it was clean).
  bool passClean(const FinishedJob& job) const;
  std::string passFailure(const FinishedJob& job) const;
  // Called with every progress report (on the network thread).
  void setProgressHandler(std::function<void(std::uint64_t done, std::uint64_t total)> onProgress,
                          std::function<void()> onEnd);

 private:
  struct MailRowData {
    MailRef<Eml> item;
  };

  void post(std::function<void()> call);
  // Wakes waitUntil: the model changed.
  void notifyChanged();
  int findFileRowLocked(const MailBase& item) const;
  int findMailRowLocked(const MailBase& item) const;
  void updateStatusTextLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileRow> files_;
  std::vector<MailRowData> mails_;
  std::string statusText_;
  std::deque<std::function<void()>> posted_;
  std::uint64_t changes_ = 0;  // counts notifyChanged calls
  std::vector<FinishedJob> finished_;
  struct PassRecord {
    bool clean;
    std::string failure;
  };
  std::vector<PassRecord> passes_;
  const std::thread::id windowThread_ = std::this_thread::get_id();
  std::function<void(std::uint64_t, std::uint64_t)> onProgress_;
  std::function<void()> onProgressEnd_;
};

}  // namespace qb
