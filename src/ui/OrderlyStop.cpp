#include "ui/OrderlyStop.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "core/Logger.h"
#include "jobs/WorkerThreads.h"
#include "ui/MainWindow.h"

namespace qb::ui {
namespace {

// A signal handler may do next to nothing: it writes the signal into a pipe
// that the window's loop reads.
int signalPipe[2] = {-1, -1};
constexpr int stopSignals[] = {SIGTERM, SIGINT};
struct sigaction previousActions[std::size(stopSignals)];

extern "C" void noteStopSignal(int signalNumber) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// Once the process is ending by another way (exit() from a library that lost
// its display, say), nobody reads the pipe any more: the signals end the
// process again, as they would without us.
extern "C" void defaultStopSignals() {
  for (int signalNumber : stopSignals) {
    std::signal(signalNumber, SIG_DFL);
  }
}

}  // namespace

OrderlyStop::OrderlyStop(MainWindow& window, WorkerThreads& workers, int exitCodeIfStuck)
    : window_(window), workers_(workers), exitCodeIfStuck_(exitCodeIfStuck) {
  connect(&window_, &MainWindow::shutdownStarted, this, [this] {
    if (stopper_.joinable()) {
      return;
    }
    stopper_ = std::thread([this] {
      workers_.stop(exitCodeIfStuck_);
      QMetaObject::invokeMethod(
          this,
          [this] {
            logMessage(LogLevel::Debug, "DESTROY message received");
            stopped_ = true;
            loop_.quit();
          },
          Qt::QueuedConnection);
    });
  });
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    logWithSystemError(LogLevel::Warning, "No orderly stop on SIGTERM and SIGINT");
    return;
  }
  signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, &OrderlyStop::onSignal);
  static const bool registered = std::atexit(defaultStopSignals) == 0;
  (void)registered;
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  // The first signal asks for the orderly stop; a second one ends the
  // process at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
    sigaction(stopSignals[i], &action, &previousActions[i]);
  }
}

OrderlyStop::~OrderlyStop() {
  if (stopper_.joinable()) {
    stopper_.join();
  }
  if (signalNotifier_ != nullptr) {
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
      sigaction(stopSignals[i], &previousActions[i], nullptr);
    }
    delete signalNotifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
  }
}

void OrderlyStop::exec() {
  if (!stopped_) {
    loop_.exec();
  }
}

void OrderlyStop::onSignal() {
  unsigned char byte = 0;
  while (::read(signalPipe[0], &byte, 1) == 1) {
    logMessage(LogLevel::Debug, "Signal %d received", byte);
  }
  // A second signal during the stop changes nothing: the window is hidden.
  window_.beginShutdown();
}

}  // namespace qb::ui
