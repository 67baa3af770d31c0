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
// local copy's last-write time; logs the failure with the system's reason.
bool copyLocalFileTo(const MailBase& item, const std::filesystem::path& target);

// The command line's follow-up of a download: copies the local copy to
// destination (a file path, or a directory ending in "/"; empty: nowhere)
// once it is there; copied hears whether the copy was made.
class CopyLocalFile : public AsyncWindowJob {
 public:
  CopyLocalFile(MailBase& item, std::string destination, std::function<void(bool)> copied);
  bool run(JobOwner& window) override;
  void downloadFailed(JobOwner& window) override;

 private:
  ~CopyLocalFile() override;
  bool copy();

  MailRef<MailBase> item_;
  std::string destination_;
  std::function<void(bool)> copied_;
};

}  // namespace qb
