// Posted and sent calls onto the window's thread through its event loop.
#include "ui/WindowExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace qb::ui {
namespace {

// post wraps the work in a PostedCall event and returns at once; customEvent later recognises the
// event by its registered type and runs the work on this object's thread. call runs the work
// directly when already on that thread. From another thread it blocks until the work is done.
class PostedCall : public QEvent {
 public:
  explicit PostedCall(std::function<void()> work) : QEvent(kind()), call(std::move(work)) {}
  static QEvent::Type kind() {
    static const int registered = QEvent::registerEventType();
    return static_cast<QEvent::Type>(registered);
  }
  std::function<void()> call;
};

}  // namespace

void WindowExecutor::post(std::function<void()> work) {
  QCoreApplication::postEvent(this, new PostedCall(std::move(work)), Qt::LowEventPriority);
}

void WindowExecutor::call(const std::function<void()>& work) {
  // Without this check, a blocking call from the window's own thread would wait for itself
  // forever.
  if (QThread::currentThread() == thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
  }
}

void WindowExecutor::customEvent(QEvent* event) {
  if (event->type() == PostedCall::kind()) {
    static_cast<PostedCall*>(event)->call();
    return;
  }
  QObject::customEvent(event);
}

}  // namespace qb::ui
