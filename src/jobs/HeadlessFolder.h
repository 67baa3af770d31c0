// The folder for the command line: the folder model, and the loop that plays the window's thread.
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

// The window's side of the jobs without a window: the folder model (rows,
// marks, the merge) and a status text; the command line runs the folder flows
// (FolderFlows) on it. The thread that creates it plays the window's thread:
// posted calls wait for it in waitUntil; the row operations run on the
// caller's thread, each as one step of the model.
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
  const FolderModel& model() const { return model_; }
  std::vector<FileRow> fileRows() const { return model_.fileRows(); }
  std::vector<MailRef<Eml>> mailRows() const { return model_.mailRows(); }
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
  LoopExecutor loop_{quitting};
  FolderModel model_;
  mutable std::mutex statusLock_;
  std::string statusText_;
  std::function<void(std::uint64_t, std::uint64_t)> onProgress_;
  std::function<void()> onProgressEnd_;
  std::function<void(const ThreadJob&, int)> jobObserver_;
};

}  // namespace qb
