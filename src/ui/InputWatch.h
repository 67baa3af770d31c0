// What the window learns from the application's input: the user's actions
// and the dialogs that close.
#pragma once

#include <QObject>
#include <functional>

namespace qb::ui {

// Watches every event of the application for the window: a key or mouse
// press inside the window is the user's next action; a dialog that closes
// gives the window back its turn (the keyboard focus).
class InputWatch : public QObject {
 public:
  InputWatch(QWidget* window, std::function<void()> userActed, std::function<void()> dialogClosed);
  ~InputWatch() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::function<void()> userActed_;
  std::function<void()> dialogClosed_;
};

}  // namespace qb::ui
