#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <thread>

#include "jobs/WorkerThreads.h"
#include "support/ScratchDir.h"
#include "ui/FileTypes.h"

namespace qb::test {

int runUiTests(int argc, char** argv, const std::function<int()>& body) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ScratchDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  // The offscreen platform warns about every dialog it cannot size natively.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (!message.contains(QStringLiteral("propagateSizeHints"))) {
      fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "Qt warning: " : "", qPrintable(message));
    }
  });
  QApplication app(argc, argv);
  ui::prepareIconTheme();
  return body();
}

struct ModalScript::State {
  std::deque<Action> actions;
  QPointer<QWidget> lastSeen;
  bool settled = false;  // lastSeen was still the active one at a later turn
  QTimer timer;
  QDeadlineTimer deadline;
  int missed = 0;
};

ModalScript::ModalScript() : state_(new State) {
  state_->timer.setInterval(10);
  QObject::connect(&state_->timer, &QTimer::timeout, [s = state_] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != s->lastSeen.data()) {
      // A dialog opened, or one became active again after a nested one.
      s->lastSeen = modal;
      s->settled = false;
      s->deadline = QDeadlineTimer(5000);
      return;
    }
    if (!s->settled) {
      // Acted on at the next turn: a nested dialog that just closed may
      // still be inside its own loop, and the code after it, which brings
      // its result to this dialog, runs only once that loop has ended.
      s->settled = true;
      if (modal != nullptr && !s->actions.empty()) {
        Action action = std::move(s->actions.front());
        s->actions.pop_front();
        action(modal);
      }
      return;
    }
    if (!s->deadline.hasExpired()) {
      return;
    }
    if (modal != nullptr) {
      s->deadline = QDeadlineTimer(5000);
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    } else if (!s->actions.empty()) {
      s->missed += static_cast<int>(s->actions.size());
      s->actions.clear();
    }
  });
  state_->deadline = QDeadlineTimer(5000);
  state_->timer.start();
}

ModalScript::~ModalScript() { delete state_; }

ModalScript& ModalScript::then(Action action) {
  if (state_->actions.empty()) {
    state_->deadline = QDeadlineTimer(5000);
  }
  state_->actions.push_back(std::move(action));
  return *this;
}

int ModalScript::missed() const {
  return state_->missed + static_cast<int>(state_->actions.size());
}

void clickButton(QWidget* dialog, const QString& name) {
  // Later, so a dialog that the click opens gets its own turn of the script.
  QAbstractButton* button = child<QAbstractButton>(dialog, name);
  QTimer::singleShot(0, button, &QAbstractButton::click);
}

void stopWorkers(std::unique_ptr<WorkerThreads>& workers) {
  if (!workers) {
    return;
  }
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    workers->stop(0);
    done = true;
  });
  waitUntil([&] { return done.load(); }, 30000);
  stopper.join();
  workers.reset();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace qb::test
