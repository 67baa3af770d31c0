// What the window learns from the application's input.
#include "ui/InputWatch.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace qb::ui {

InputWatch::InputWatch(QWidget* window, std::function<void()> userActed,
                       std::function<void()> dialogClosed)
    : QObject(window),
      window_(window),
      userActed_(std::move(userActed)),
      dialogClosed_(std::move(dialogClosed)) {
  qApp->installEventFilter(this);
}

InputWatch::~InputWatch() { qApp->removeEventFilter(this); }

bool InputWatch::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->window() == window_) {
        userActed_();
      }
      break;
    }
    case QEvent::Hide: {
      // A dialog closed: once no other one is open, the keys
      // go to the window again.
      auto* widget = qobject_cast<QWidget*>(watched);
      const bool ours = widget != nullptr && widget->isWindow() && widget != window_ &&
                        (qobject_cast<QDialog*>(widget) != nullptr);
      if (ours) {
        QTimer::singleShot(0, this, [this] {
          if (QApplication::activeModalWidget() == nullptr && window_->isVisible()) {
            dialogClosed_();
          }
        });
      }
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace qb::ui
