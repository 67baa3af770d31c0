// The network I/O thread: one pass over the account's queue per wake-up, sending jobs first.
#include "jobs/NetworkThread.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "folder/MailboxKind.h"
#include "jobs/FileCatalog.h"
#include "jobs/JobOwner.h"
#include "net/Errors.h"
#include "net/MailStore.h"

namespace qb {
namespace {

// Runs the ready jobs of one side over its session and ends the session.
// Jobs that need no server open no connection, since a session logs in
// inside its first job. An orderly stop lets the job under way end (an
// upload that is sent is not cut off), runs no other and still ends the
// session politely, so the server commits.
void runSide(JobQueue& queue, FileCatalog& catalog, JobSide side, const Event& finish) {
  queue.runReady(catalog, side, &finish);
  catalog.session(side).endSession();
}

// Until a job is added, the first waiting job is due (a confirmation's
// quick second look), or timing().networkWait has passed.
void waitForWork(JobOwner& owner) {
  auto wait = timing().networkWait;
  if (const auto due = owner.queue.nextReady()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(*due, std::chrono::steady_clock::now()) - std::chrono::steady_clock::now());
    wait = std::min(wait, left);
  }
  switch (waitForAny({&owner.finishEvent, &owner.jobEvent}, wait)) {
    case 0:
      logText(LogLevel::Info, textOf(Text::JobFinishSignalReceived));
      throw TimeToQuit();
    case 1:
      logMessage(LogLevel::Debug, "Here comes a network I/O job");
      break;
    default:
      logMessage(LogLevel::Debug2, "Network thread wait timeout");
      break;
  }
}

// An interrupted pass must not leave a half-read connection for the next
// one; what it marked for deletion stays on the server.
void endInterruptedPass(JobOwner& owner, FileCatalog& catalog, const std::string& error) {
  if (catalog.transport() != nullptr) catalog.transport()->dropConnection();
  catalog.mailbox().dropConnection();
  const std::string lost = catalog.mailbox().takeLostRemovals();
  owner.passFinished(false, lost.empty() ? error : lost);
}

// The sessions of the account's store and the catalog over them.
struct Sessions {
  Sessions(JobOwner& owner, const MailAccount& account, const SessionContext& context)
      : protocol(account.MailboxProtocol), store(owner.store()) {
    if (!store) store = storeAccountFor(account);
    mailbox = store->openMailbox(account, context);
    transport = store->openTransport(account, context);
    catalog =
        std::make_unique<FileCatalog>(*mailbox, transport.get(), account, store.get(), context);
  }
  MailProtocol protocol;
  std::shared_ptr<const MailStoreAccount> store;
  std::unique_ptr<Mailbox> mailbox;
  std::unique_ptr<MailTransport> transport;
  std::unique_ptr<FileCatalog> catalog;
};

}  // namespace

int networkThreadMain(JobOwner& owner) {
  // The sessions come from the account's store and live as long as the
  // thread, or until the account changes its protocol; each pass connects
  // them anew.
  const SessionContext context{&owner.quitting, &owner, owner.hostName()};
  std::unique_ptr<Sessions> sessions =
      std::make_unique<Sessions>(owner, owner.accountCopy(), context);
  logText(LogLevel::Info, textOf(Text::JobNetworkThreadStarted));

  while (true) {
    try {
      waitForWork(owner);
      // Each pass works with the account as it is when the pass starts; the
      // window may change the document meanwhile (the sessions are closed
      // between passes). Another protocol is another store.
      const MailAccount account = owner.accountCopy();
      if (!owner.store() && account.MailboxProtocol != sessions->protocol) {
        sessions.reset();
        sessions = std::make_unique<Sessions>(owner, account, context);
      }
      FileCatalog& catalog = *sessions->catalog;
      MailTransport* const transport = sessions->transport.get();
      catalog.setAccount(account);
      try {
        if (transport != nullptr) {
          runSide(owner.queue, catalog, JobSide::Transport, owner.finishEvent);
        }
        runSide(owner.queue, catalog, JobSide::Mailbox, owner.finishEvent);
      } catch (const ErrorException& error) {
        endInterruptedPass(owner, catalog, error.message);
        throw;
      } catch (...) {
        endInterruptedPass(owner, catalog, {});
        throw;
      }
      // A removal counts once the server has committed it (POP3: at QUIT).
      const std::string lost = catalog.mailbox().takeLostRemovals();
      owner.passFinished(lost.empty(), lost);
    } catch (const TimeToQuit&) {
      logText(LogLevel::Notice, textOf(Text::JobFinishSignalReceived));
      break;
    } catch (const ErrorException& error) {
      logText(LogLevel::Info, textOf(Text::JobNetworkExceptionCaught), error.className());
      logMessage(LogLevel::Error, "%s", error.message.c_str());
    } catch (const std::exception& error) {
      // Anything else that was thrown as a plain text.
      logText(LogLevel::Info, textOf(Text::JobExceptionText), error.what());
    }
  }
  logText(LogLevel::Info, textOf(Text::JobNetworkThreadFinishing));
  return 0;
}

}  // namespace qb
