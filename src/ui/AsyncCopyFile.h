// After a download: the local copy copied to the path the user chose.
#pragma once

#include <string>

#include "jobs/AsyncWindowJob.h"
#include "mail/MailItem.h"

class QWidget;

namespace qb::ui {

// After a download: copies the item's local copy to a chosen file path, or
// into a directory (destination ending in "/") under its own name.
class AsyncCopyFile : public AsyncWindowJob {
 public:
  AsyncCopyFile(MailBase& item, std::string destination, QWidget* owner);
  bool run(JobOwner& window) override;
  bool repeatable() const override { return true; }

 private:
  ~AsyncCopyFile() override = default;
  MailRef<MailBase> item_;
  std::string destination_;
  QWidget* owner_;
};

}  // namespace qb::ui
