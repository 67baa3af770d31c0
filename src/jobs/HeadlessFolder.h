// The folder's views in memory for the command line: rows, marks and the merge.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/JobOwner.h"
#include "jobs/LoopExecutor.h"

namespace qb {

class FolderDocument;

// The window's side of the jobs without a window: the rows of the file view
// (each a counted item reference with its in-progress mark) and of the mail
// view in memory, and the list merge; the command line runs the folder flows
// (FolderFlows) on it. The thread that creates it plays the window's thread:
// posted calls wait for it in waitUntil; the other operations run on the
// caller's thread, each as one step under the model's lock.
class HeadlessFolder : public JobOwner {
 public:
  using FileRow = FileEntry;

  explicit HeadlessFolder(FolderDocument& document);
  ~HeadlessFolder() override;

  // ---- JobOwner
  Executor& executor() override { return loop_; }
  void removeItem(MailBase& item, bool quiet) override;
  void settleItem(MailFile& item) override;
  void relabelItem(MailFile& item) override;
  void refreshIcons(MailRef<MailFile> item) override;
  void mergeListing(std::vector<MailRef<MailFile>> files, std::vector<MailRef<Eml>> mails) override;
  void updateStatusText() override;
  MailRef<MailFile> findFileByName(const std::string& name) override;
  Mark markOf(const MailBase& item) override;
  Marking markInProgressIfIdle(MailFile& item, const std::function<bool()>& when) override;
  void addUploadRow(MailRef<MailFile> item) override;
  std::vector<FileEntry> fileEntries() override;
  void progress(std::uint64_t done, std::uint64_t total) override;
  void progressEnd() override;

  // ---- the window's thread
  // Runs posted calls until done() holds or the time-out passes; whether it
  // holds. done() is checked again after every change the worker side makes
  // (an operation's outcome, a merge, a row settled or removed, a posted
  // call), and at least once a tick for what changes without telling (a stop
  // signal).
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // ---- what the views show (the window's thread)
  std::vector<FileRow> fileRows() const;
  std::vector<MailRef<Eml>> mailRows() const;
  std::string statusText() const;
  // Called with every job that ends, its outcome written (on the network
  // thread).
  void setJobObserver(std::function<void(const ThreadJob& job, int result)> observer) {
    jobObserver_ = std::move(observer);
  }
  // Called with every progress report (on the network thread).
  void setProgressHandler(std::function<void(std::uint64_t done, std::uint64_t total)> onProgress,
                          std::function<void()> onEnd);

 protected:
  void outcomesChanged() override { loop_.notify(); }
  void jobEnded(const ThreadJob& job, int result) override {
    if (jobObserver_) {
      jobObserver_(job, result);
    }
  }

 private:
  struct MailRowData {
    MailRef<Eml> item;
  };

  int findFileRowLocked(const MailBase& item) const;
  int findMailRowLocked(const MailBase& item) const;
  void updateStatusTextLocked();

  LoopExecutor loop_{quitting};
  mutable std::mutex mutex_;
  std::vector<FileRow> files_;
  std::vector<MailRowData> mails_;
  std::string statusText_;
  std::function<void(std::uint64_t, std::uint64_t)> onProgress_;
  std::function<void()> onProgressEnd_;
  std::function<void(const ThreadJob&, int)> jobObserver_;
};

}  // namespace qb
