// Copy to the clipboard once every selected file is downloaded.
#pragma once

#include <atomic>
#include <vector>

#include "jobs/AsyncWindowJob.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "shell/DesktopWindow.h"

namespace qb::shell {

// Copy to the clipboard: downloads every selected item and, once the last
// download is in, puts them all on the clipboard. One failed download and
// nothing is put there.
class AsyncClipboardCopy : public AsyncWindowJob {
 public:
  AsyncClipboardCopy();

  // Queues a download per row that may be taken out, each holding one more
  // reference to this job; sets jobEvent. False when a row had no item.
  bool startCopy(DesktopWindow& window, ViewKind view, const std::vector<int>& rows);
  // One download is in; the last one puts the items on the clipboard.
  bool run(JobOwner& window) override;

 private:
  ~AsyncClipboardCopy() override;

  std::vector<MailRef<MailBase>> items_;
  std::atomic<int> completed_{0};
};

// Puts the items' local copies on the clipboard (file list and virtual
// files). False (logged) when the clipboard did not take them.
bool copyToClipboard(const std::vector<MailRef<MailBase>>& items);

}  // namespace qb::shell
