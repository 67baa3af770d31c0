// After a download: the local copy opened with the default application and watched.
#pragma once

#include "jobs/AsyncWindowJob.h"
#include "mail/MailItem.h"

namespace qb::ui {

// After a download: opens the local copy with the desktop's default
// application for its type, or with the one the user picks in the Open With
// chooser when the type has none; the process that opened a stored file is
// watched, so a changed file is uploaded again.
class AsyncExecute : public AsyncWindowJob {
 public:
  explicit AsyncExecute(MailBase& item);
  bool run(JobOwner& window) override;
  bool repeatable() const override { return true; }

 private:
  ~AsyncExecute() override = default;
  MailRef<MailBase> item_;
};

}  // namespace qb::ui
