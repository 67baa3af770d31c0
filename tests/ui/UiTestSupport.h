// Set-up of the offscreen window tests and answers to their dialogs.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace qb {
class WorkerThreads;
}

namespace qb::test {

// Sets up the offscreen platform, a private runtime directory, the icon
// theme and the application object. Call once from main.
int runUiTests(int argc, char** argv, const std::function<int()>& body);

// Acts on the next modal dialogs as they open, one action per dialog, in
// order. A dialog that is still open 5 s after its action is rejected, and
// actions whose dialog never opens are dropped after 5 s, so no test waits
// for a user.
class ModalScript {
 public:
  using Action = std::function<void(QWidget* dialog)>;
  ModalScript();
  ~ModalScript();
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;
  ModalScript& then(Action action);
  // Actions that never found their dialog.
  int missed() const;

 private:
  struct State;
  State* state_;
};

// Children by objectName, failing the test when missing.
template <typename T>
T* child(QWidget* parent, const QString& name) {
  T* found = parent->findChild<T*>(name);
  if (found == nullptr) {
    throw std::runtime_error("no child " + name.toStdString());
  }
  return found;
}

// Clicks a button by objectName on the next turn of the event loop.
void clickButton(QWidget* dialog, const QString& name);

// Runs the event loop until `done` holds or the time-out passes.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Stops the workers from another thread while this one keeps running the
// event loop for their last calls to the window; then drops them.
void stopWorkers(std::unique_ptr<WorkerThreads>& workers);

}  // namespace qb::test
