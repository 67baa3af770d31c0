// The jobs that read the mailbox: listing, download, delete and upload confirmation.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/AsyncWindowJob.h"
#include "jobs/ThreadJob.h"

namespace qb {

// What a command does with a fresh listing: run on the window's thread once
// the views hold it, it returns the jobs to run next.
using ListingContinuation = std::function<std::vector<std::unique_ptr<ThreadJob>>()>;

// Reads the whole mailbox and hands the stored files and mails to the window.
class GetFileListJob : public MailboxJob {
 public:
  // With a continuation, its mailbox jobs run right after the listing on the
  // same connection, in their order, so that a command lists and acts in one
  // session; any other job is queued for its own pass.
  explicit GetFileListJob(JobOwner& owner, ListingContinuation next = {})
      : MailboxJob(owner), next_(std::move(next)) {}
  JobKind kind() const override { return JobKind::List; }
  int run(FileCatalog& catalog) override;

 private:
  ListingContinuation next_;
};

// Makes sure the item's local copy exists, then hands the window its follow-up.
class FileDownloadJob : public MailboxJob, public JobWithMailBase {
 public:
  // followUp: the reference the creator hands over, or none.
  FileDownloadJob(JobOwner& owner, MailBase& item, MailRef<AsyncWindowJob> followUp = {});
  JobKind kind() const override { return JobKind::Download; }
  MailBase* movedItem() const override { return &item(); }
  // What runs once the local copy is there, or none.
  AsyncWindowJob* followUp() const { return followUp_.get(); }
  int run(FileCatalog& catalog) override;
  // The follow-up is not run; it hears of the failure and is let go.
  void onFailure() override;

 private:
  MailRef<AsyncWindowJob> followUp_;
};

class DeleteFileJob : public MailboxJob, public JobWithMailBase {
 public:
  DeleteFileJob(JobOwner& owner, MailBase& item) : MailboxJob(owner), JobWithMailBase(item) {}
  JobKind kind() const override { return JobKind::Delete; }
  int run(FileCatalog& catalog) override;
};

// Looks for an uploaded mail; only once it is there does the mail it
// supersedes go, so a failed or slow upload never loses the stored copy. The
// mail was sent already, so a network error only postpones the look.
class ConfirmUploadJob : public MailboxJob, public JobWithMailFile {
 public:
  // superseded: the stored version's UIDLs (one mail, or every part of a
  // set), deleted together on one session once the new version is there.
  ConfirmUploadJob(JobOwner& owner, MailFile& item, std::vector<std::string> superseded)
      : MailboxJob(owner), JobWithMailFile(item), superseded_(std::move(superseded)) {}
  ConfirmUploadJob(JobOwner& owner, MailFile& item, const std::string& supersededUidl)
      : ConfirmUploadJob(owner, item,
                         supersededUidl.empty() ? std::vector<std::string>()
                                                : std::vector<std::string>{supersededUidl}) {}
  JobKind kind() const override { return JobKind::Confirm; }
  MailBase* movedItem() const override { return &item(); }
  // Gives up once timing().confirmationLimit has passed since the job was
  // made (right after the mail was sent): the job fails as not confirmed.
  int run(FileCatalog& catalog) override;
  // The row settles; the superseded mail stays (its version is the stored one).
  void onFailure() override;
  // A mail not there yet is usually a local delivery under way: the looks
  // come quickly at first, then less often (0.2, 0.5, 1, 2, 5, 10, 30 s),
  // never further apart than timing().retryInterval.
  std::chrono::milliseconds retryDelay(int tries) const override;
  const std::vector<std::string>& superseded() const { return superseded_; }
  // Once confirmed, the journal entry of unsent changes of copyPath (the copy
  // sent as it was at sentTime) goes, unless the copy changed again.
  void settlesJournal(std::string copyPath, const timespec& sentTime) {
    journaledCopy_ = std::move(copyPath);
    sentTime_ = sentTime;
  }

 private:
  std::vector<std::string> superseded_;
  std::string journaledCopy_;
  timespec sentTime_{};
  std::chrono::steady_clock::time_point sent_ = std::chrono::steady_clock::now();
};

// Removes the part mails of a set whose upload failed part-way, so that no
// half set is left beside the version still stored. The parts the server
// accepted are waited for (a few seconds on this pass, then on later passes
// up to timing().confirmationLimit); the ones whose reply never came (one
// per connection the parts went over) go too when they are there by then.
class DropSentPartsJob : public MailboxJob, public JobWithMailFile {
 public:
  DropSentPartsJob(JobOwner& owner, MailFile& item, std::vector<std::string> accepted,
                   std::vector<std::string> uncertain)
      : MailboxJob(owner),
        JobWithMailFile(item),
        accepted_(std::move(accepted)),
        uncertain_(std::move(uncertain)) {}
  JobKind kind() const override { return JobKind::DropParts; }
  int run(FileCatalog& catalog) override;

 private:
  std::vector<std::string> accepted_;  // Message-IDs
  std::vector<std::string> uncertain_;
  std::chrono::steady_clock::time_point sent_ = std::chrono::steady_clock::now();
};

}  // namespace qb
