#include "shell/AsyncDragDrop.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <memory>

#include "core/Logger.h"
#include "core/Texts.h"
#include "shell/DownloadFollowUps.h"

namespace qb::shell {

// The follow-up of one download. It hands the finished download on to the
// drag and, when the download job lets it go without having run it (the
// download failed), tells the drag that this file will never come, so that
// a drop waiting for it can give up.
class AsyncDragDrop::Ticket : public AsyncWindowJob {
 public:
  explicit Ticket(AsyncDragDrop& drag) : drag_(&drag) { drag.addRef(); }
  bool run(JobOwner& window) override {
    ran_ = true;
    drag_->markReady();
    return drag_->run(window);
  }

 private:
  ~Ticket() override {
    if (!ran_) {
      ++drag_->failed_;
    }
    drag_->release();
  }
  AsyncDragDrop* drag_;
  bool ran_ = false;
};

AsyncDragDrop::AsyncDragDrop(DesktopWindow& window) : window_(window) {
  logMessage(LogLevel::Debug2, "AsyncDragDrop created");
}

AsyncDragDrop::~AsyncDragDrop() { logMessage(LogLevel::Debug2, "AsyncDragDrop destroyed"); }

bool AsyncDragDrop::startDrag(ViewKind view, const std::vector<int>& rows, QPoint startPoint) {
  startPoint_ = startPoint;
  for (int row : rows) {
    const std::vector<int> one{row};
    std::vector<MailRef<MailBase>> item;
    // A row without an item is left out altogether.
    if (!itemsOfRows(window_, view, one, item) || item.empty()) {
      continue;
    }
    rows_.push_back(row);
    items_.push_back(item.front());
    queueDownload(window_, *item.front(), makeMail<Ticket>(*this));
  }
  window_.jobs().jobEvent.set();
  return !items_.empty();
}

bool AsyncDragDrop::run(JobOwner&) {
  const int n = ++runs_;
  if (n != static_cast<int>(items_.size())) {
    return false;
  }
  logMessage(LogLevel::Debug2, "Async OLE drag drop performed");
  return true;
}

void AsyncDragDrop::dropAt(QPoint point, bool onSelf) {
  dropPoint_ = point;
  dropped_ = true;
  droppedOnSelf_ = onSelf;
  if (onSelf) {
    logMessage(LogLevel::Debug, "Dropped to self");
  }
}

void AsyncDragDrop::cancel() {
  cancelled_ = true;
  logMessage(LogLevel::Debug, "Async drag and drop cancelled");
}

bool AsyncDragDrop::waitForDownloads(QWidget* owner) {
  const int total = static_cast<int>(items_.size());
  auto stillWaiting = [&] {
    return !downloadsDone() && !anyDownloadFailed() && !window_.jobs().quitting.load();
  };
  if (stillWaiting()) {
    QProgressDialog progress(owner);
    progress.setWindowTitle(QStringLiteral("Quillbox"));
    progress.setCancelButtonText(QString::fromUtf8(textOf(Text::UiButtonCancel)));
    progress.setRange(0, total);
    progress.setMinimumDuration(500);
    QEventLoop loop;
    QTimer poll;
    // A failed download says so on the network thread, which posts nothing
    // to this one; a short poll notices it.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      progress.setValue(runs_);
      progress.setLabelText(
          QString::fromStdString(formatText(Text::DragWaitText, total - runs_.load(), total)));
      if (!stillWaiting() || progress.wasCanceled()) {
        loop.quit();
      }
    });
    poll.start(50);
    loop.exec();
  }
  if (!downloadsDone()) {
    logText(LogLevel::Notice, textOf(Text::DragFilesMissing));
    return false;
  }
  return true;
}

}  // namespace qb::shell
