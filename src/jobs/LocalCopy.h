// Copying a downloaded item's local file out to the user's target.
#pragma once

// Copying a downloaded item's local file out to where the user asked, shared
// by the window's and the command line's copy jobs.

#include <filesystem>
#include <functional>
#include <string>

#include "jobs/AsyncWindowJob.h"
#include "mail/MailItem.h"

namespace qb {

// Replaces an existing target only once the copy is complete, and keeps the
// local copy's last-write time; logs the failure with the system's reason,
// which *failure (when given) receives as well.
bool copyLocalFileTo(const MailBase& item, const std::filesystem::path& target,
                     std::string* failure = nullptr);

// The command line's follow-up of a download: copies the local copy to
// destination (a file path, or a directory ending in "/"; empty: nowhere)
// once it is there; copied hears whether the copy was made and, when it was
// not, why (empty when the download failed: the download's error says why).
// In a directory the copy takes relativeName (default: the item's name),
// whose directories are made there as needed.
class CopyLocalFile : public AsyncWindowJob {
 public:
  using Copied = std::function<void(bool copied, const std::string& failure)>;
  CopyLocalFile(MailBase& item, std::string destination, Copied copied,
                std::string relativeName = {});
  bool run(JobOwner& window) override;
  void downloadFailed(JobOwner& window) override;

 private:
  ~CopyLocalFile() override;
  bool copy(std::string& failure);

  MailRef<MailBase> item_;
  std::string destination_;
  Copied copied_;
  std::string relativeName_;
};

}  // namespace qb
