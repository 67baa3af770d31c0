// The network I/O thread: one pass over the SMTP queue, then the POP3 queue, per wake-up.
#include "jobs/NetworkThread.h"

#include <exception>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "jobs/JobOwner.h"
#include "net/Errors.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"

namespace qb {
namespace {

// Runs one queue over its session and closes the session. Jobs that need no
// server open no connection, since a session logs in inside its first job.
// An orderly stop lets the job under way end (an upload that is sent is not
// cut off), runs no other and still says QUIT, so the server commits.
void runQueue(JobQueue& queue, SocketUtil& session, const Event& finish) {
  queue.runReady(session, &finish);
  session.disconnect();
}

void waitForWork(JobOwner& owner) {
  switch (waitForAny({&owner.finishEvent, &owner.jobEvent}, timing().networkWait)) {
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
void endInterruptedPass(JobOwner& owner, SmtpConnection& smtp, Pop3Connection& pop3,
                        const std::string& error) {
  smtp.close();
  pop3.close();
  const std::string lost = pop3.takeLostDeletions();
  owner.passFinished(false, lost.empty() ? error : lost);
}

}  // namespace

int networkThreadMain(JobOwner& owner) {
  Pop3Connection pop3(owner.accountCopy(), &owner.quitting, &owner);
  SmtpConnection smtp(owner.accountCopy(), &owner.quitting, &owner, owner.hostName());
  logText(LogLevel::Info, textOf(Text::JobNetworkThreadStarted));

  while (true) {
    try {
      waitForWork(owner);
      // Each pass works with the account as it is when the pass starts; the
      // window may change the document meanwhile (the sessions are closed
      // between passes).
      const MailAccount account = owner.accountCopy();
      pop3.setAccount(account);
      smtp.setAccount(account);
      try {
        runQueue(owner.smtpQueue, smtp, owner.finishEvent);
        runQueue(owner.pop3Queue, pop3, owner.finishEvent);
      } catch (const ErrorException& error) {
        endInterruptedPass(owner, smtp, pop3, error.message);
        throw;
      } catch (...) {
        endInterruptedPass(owner, smtp, pop3, {});
        throw;
      }
      // A deletion counts once the server has committed it at QUIT.
      const std::string lost = pop3.takeLostDeletions();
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
