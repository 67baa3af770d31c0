// A drag of rows out of the window, delivered once their downloads are in.
#pragma once

#include <QPoint>
#include <atomic>
#include <vector>

#include "jobs/AsyncWindowJob.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "shell/DesktopWindow.h"

class QWidget;

namespace qb::shell {

// A drag of rows out of the window. The drag starts at once while the rows'
// files download; the data is made only when the drop target asks for it,
// and that request waits until every download is in. A drop back onto the
// window itself, a cancelled drag and a failed download deliver nothing.
class AsyncDragDrop : public AsyncWindowJob {
 public:
  explicit AsyncDragDrop(DesktopWindow& window);

  // Takes the rows that have an item (a row still being uploaded is left out
  // with its notice) and queues their downloads; sets jobEvent. False when
  // no row is left to drag.
  bool startDrag(ViewKind view, const std::vector<int>& rows, QPoint startPoint);
  // One download is in (called through the download's own follow-up).
  bool run(JobOwner& window) override;

  // Until every download is in (true), or one failed, the user gave up
  // waiting or the program stops (false). The event loop runs meanwhile,
  // with a progress dialog over owner once the wait takes a moment.
  bool waitForDownloads(QWidget* owner);

  // The button was released: over the window itself (no data leaves), or
  // elsewhere. cancel: Escape or the right button.
  void dropAt(QPoint point, bool onSelf);
  void cancel();

  const std::vector<int>& rows() const { return rows_; }
  const std::vector<MailRef<MailBase>>& items() const { return items_; }
  QPoint startPoint() const { return startPoint_; }
  bool dropped() const { return dropped_; }
  bool droppedOnSelf() const { return droppedOnSelf_; }
  bool cancelled() const { return cancelled_; }
  bool downloadsDone() const { return runs_ == static_cast<int>(items_.size()); }
  bool anyDownloadFailed() const { return failed_ > 0; }

 private:
  class Ticket;
  ~AsyncDragDrop() override;

  DesktopWindow& window_;
  std::vector<int> rows_;
  std::vector<MailRef<MailBase>> items_;
  QPoint startPoint_;
  QPoint dropPoint_;
  bool dropped_ = false;
  bool droppedOnSelf_ = false;
  bool cancelled_ = false;
  std::atomic<int> runs_{0};
  std::atomic<int> failed_{0};  // downloads that ended without delivering
};

}  // namespace qb::shell
