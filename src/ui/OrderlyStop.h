// The end of the program: hide the window, stop the workers, then quit.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <thread>

class QSocketNotifier;

namespace qb {
class WorkerThreads;
}

namespace qb::ui {

class MainWindow;

// The end of the program. Once the window has been hidden for the stop
// (beginShutdown: the close box, Exit, or SIGTERM / SIGINT from outside),
// the worker threads are stopped on a thread of their own while the window's
// thread keeps running its loop, so that their last calls into the window
// still complete; then the loop ends. A worker that is still running after
// its allowance ends the process with exitCodeIfStuck (WorkerThreads::stop).
// A second SIGTERM or SIGINT ends the process at once. One at a time: the
// signals have one handler.
class OrderlyStop : public QObject {
  Q_OBJECT

 public:
  OrderlyStop(MainWindow& window, WorkerThreads& workers, int exitCodeIfStuck = 0);
  ~OrderlyStop() override;
  OrderlyStop(const OrderlyStop&) = delete;
  OrderlyStop& operator=(const OrderlyStop&) = delete;

  // Runs the event loop until the stop has ended.
  void exec();

 private:
  void onSignal();

  MainWindow& window_;
  WorkerThreads& workers_;
  int exitCodeIfStuck_;
  QEventLoop loop_;
  std::thread stopper_;
  bool stopped_ = false;
  QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace qb::ui
