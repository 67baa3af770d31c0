// The mailbox watch thread: waits on the store's watch and relists the folder on each change.
#include "jobs/MailboxWatchThread.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "jobs/JobOwner.h"
#include "net/Errors.h"
#include "net/MailStore.h"

namespace qb {
namespace {

// Waits up to `duration` in ticks of at most 100 ms; false once `done` holds.
bool pause(std::chrono::milliseconds duration, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (!done()) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds::zero()) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
  }
  return false;
}

}  // namespace

void mailboxWatchMain(JobOwner& owner, const std::atomic<bool>& stop) {
  logText(LogLevel::Info, textOf(Text::JobWatchThreadStarted));
  // The watch reports no progress: the window shows the jobs' transfers.
  const SessionContext context{&owner.quitting, nullptr, owner.hostName()};
  std::unique_ptr<MailboxWatch> watch;
  unsigned watched = owner.documentChanges() + 1;  // no document watched yet
  const auto moved = [&] { return stop.load() || owner.documentChanges() != watched; };
  while (!stop.load()) {
    if (owner.documentChanges() != watched) {
      watched = owner.documentChanges();
      watch.reset();
      const MailAccount account = owner.accountCopy();
      std::shared_ptr<const MailStoreAccount> store = owner.store();
      if (!store) store = storeAccountFor(account);
      watch = store->openWatch(account, context);
    }
    if (!watch) {
      // Nothing to watch until the document changes.
      pause(timing().watchRenewal, moved);
      continue;
    }
    try {
      switch (watch->waitForChange(timing().watchRenewal, moved)) {
        case MailboxWatch::Wait::Changed:
          owner.mailboxChanged();
          break;
        case MailboxWatch::Wait::Quiet:
          break;
        case MailboxWatch::Wait::Unsupported:
          logText(LogLevel::Notice, textOf(Text::JobWatchUnsupported));
          watch.reset();
          break;
      }
    } catch (const ErrorException& error) {
      logText(LogLevel::Info, textOf(Text::JobWatchFailed), error.message.c_str());
      watch->close();
      pause(timing().retryInterval, moved);
    } catch (const TimeToQuit&) {
      break;
    }
  }
  watch.reset();
  logText(LogLevel::Info, textOf(Text::JobWatchThreadFinishing));
}

}  // namespace qb
