#pragma once

#include "jobs/AsyncWindowJob.h"
#include "mail/MailItem.h"

namespace qb::ui {

// After a download: opens the local copy with the desktop's default
// application for its type; the process that opened a stored file is
// watched, so a changed file is uploaded again.
class AsyncExecute : public AsyncWindowJob {
 public:
  explicit AsyncExecute(MailBase& item);
  bool run(JobOwner& window) override;

 private:
  ~AsyncExecute() override = default;
  MailRef<MailBase> item_;
};

// Launches the default application for the file; the launched process as a
// pidfd (-1 when the launcher gives no process). False when nothing could be
// launched; `error` then says why.
bool launchDefaultApplication(const std::string& path, int& processFd, std::string& error);

}  // namespace qb::ui
