// Renaming a stored file's local copy after its download, and the rename refusal rule.
#pragma once

#include <string>

#include "jobs/AsyncWindowJob.h"
#include "jobs/Operation.h"
#include "mail/MailItem.h"

namespace qb {

class MailFile;

// Why a stored file may not be renamed to newName, in the user's language;
// empty when the name will do. Refused are the control characters and
// " < > | * ? \ / : (characters outside ASCII are always accepted), and a
// name that would not stay one plain entry of the working directory
// (makeSafeFileName). The window and the command line ask the same.
std::string renameRefusal(const std::string& newName);

// The middle stage of a rename, run on the window's thread once the file's
// local copy is there: moves the local copy to the new name, swaps the item's
// names and queues the upload under the new name (FileRenameJob).
class AsyncRenameFile : public AsyncWindowJob {
 public:
  // Notes the new name as the item's rename target. The upload carries on
  // `operation` (the rename's, begun with the download).
  AsyncRenameFile(MailFile& item, const std::string& newName, Operation operation = {});
  bool run(JobOwner& window) override;
  // Nothing was moved or sent: the row gets its old label back and is usable.
  void downloadFailed(JobOwner& window) override;

 private:
  ~AsyncRenameFile() override;
  void takeBack(JobOwner& window);
  MailRef<MailFile> item_;
  Operation operation_;
};

}  // namespace qb
