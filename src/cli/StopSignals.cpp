#include "cli/StopSignals.h"

#include <signal.h>

#include <atomic>

#include "cli/CliCommon.h"

namespace qb::cli {
namespace {

std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteStopSignal(int signalNumber) {
  int none = 0;
  noted.compare_exchange_strong(none, signalNumber);
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signalNumber : {SIGINT, SIGTERM, SIGXFSZ}) {
    struct sigaction current {};
    // A signal the caller ignores (a background job's SIGINT, say) stays ignored.
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaction(signalNumber, &action, nullptr);
    }
  }
}

int stopSignal() { return noted.load(); }

int takeStopSignal() { return noted.exchange(0); }

int exitAfterStop(int result) {
  const int signalNumber = stopSignal();
  if (signalNumber == 0) {
    return result;
  }
  fail(Text::CliStoppedBySignal, signalNumber);
  return 128 + signalNumber;
}

}  // namespace qb::cli
