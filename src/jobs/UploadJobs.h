// The jobs that send stored files: upload, replace and rename.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/ThreadJob.h"

namespace qb {

// The name a local file is stored under: the safe form of its own name (or
// of storedName when given: a path below an uploaded directory), as the item
// makes it. Empty, with the reason logged, when the file cannot be uploaded
// (its attributes cannot be read, or it is a directory).
std::string uploadNameOf(const std::string& sourcePath, const std::string& storedName = {});
// Copies a file to be uploaded into the working directory as the item's
// local copy (its directories made as needed), readable and writable by the
// user whatever the source's mode, with the source's last-write time; notes
// whether the source is executable. Logs a failure.
bool copyToWorkingDirectory(const std::string& sourcePath, MailFile& item);

// Sends a new file and queues its confirmation. A file the server's limit
// or the account's Fragmentation puts in parts goes as part mails, over two
// connections at once; when one of them fails, the ones sent are removed
// again.
class FileUploadJob : public TransportJob, public JobWithMailFile {
 public:
  // superseded: the UIDLs of the stored version (one mail, or every part).
  FileUploadJob(JobOwner& owner, MailFile& item, std::vector<std::string> superseded = {})
      : TransportJob(owner), JobWithMailFile(item), superseded_(std::move(superseded)) {}
  JobKind kind() const override { return JobKind::Upload; }
  MailBase* movedItem() const override { return &item(); }
  int run(FileCatalog& catalog) override;
  // The new entry goes from the view.
  void onFailure() override;
  // The first superseded UIDL, or empty.
  std::string supersededUidl() const {
    return superseded_.empty() ? std::string() : superseded_[0];
  }
  const std::vector<std::string>& superseded() const { return superseded_; }
  // The copy whose journal entry of unsent changes the confirmation settles,
  // when it is not the item's own local copy (a kept copy sent from where an
  // earlier process left it).
  void settlesJournalOf(std::string copyPath) { journaledCopy_ = std::move(copyPath); }

 private:
  std::vector<std::string> superseded_;
  std::string journaledCopy_;
};

// Sends a new version of a stored file; the old mail goes once it is confirmed.
class FileReplaceJob : public FileUploadJob {
 public:
  // The superseded mail is the one the item names now.
  FileReplaceJob(JobOwner& owner, MailFile& item);
  JobKind kind() const override { return JobKind::Replace; }
  void onFailure() override;
};

// Sends a file under its new name; the mail under the old name goes once the
// new one is confirmed. Made after the local copy was moved and the names swapped.
class FileRenameJob : public FileUploadJob {
 public:
  FileRenameJob(JobOwner& owner, MailFile& item);
  JobKind kind() const override { return JobKind::Rename; }
  // Puts the old name back, on disk and in the item.
  void onFailure() override;
};

}  // namespace qb
