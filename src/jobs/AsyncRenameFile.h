#pragma once

#include <string>

#include "jobs/AsyncWindowJob.h"
#include "mail/MailItem.h"

namespace qb {

class MailFile;

// The middle stage of a rename, run on the window's thread once the file's
// local copy is there: moves the local copy to the new name, swaps the item's
// names and queues the upload under the new name (FileRenameJob).
class AsyncRenameFile : public AsyncWindowJob {
 public:
  // Notes the new name as the item's rename target.
  AsyncRenameFile(MailFile& item, const std::string& newName);
  bool run(JobOwner& window) override;

 private:
  ~AsyncRenameFile() override;
  MailRef<MailFile> item_;
};

}  // namespace qb
