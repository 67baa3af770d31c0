#include "jobs/ThreadJob.h"

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "core/UiHooks.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/MailStore.h"

namespace qb {

namespace {

// Tells the user (beyond the log) which file, which server and why.
void noticeFailure(const ThreadJob& job, const MailService& session, const ErrorException& error) {
  const char* protocol = session.protocolName();
  std::string name;
  if (const auto* withItem = dynamic_cast<const JobWithMailBase*>(&job)) {
    name = withItem->item().fileName();
  } else if (const auto* withFile = dynamic_cast<const JobWithMailFile*>(&job)) {
    name = withFile->item().fileName();
  }
  const std::string address = session.serviceAddress();
  const std::string peer = address.empty() ? "?" : address;
  // The notice names the server itself: not again in the reason.
  std::string reason = error.message;
  const std::string named = std::string(protocol) + " " + peer + ": ";
  if (reason.starts_with(named)) {
    reason.erase(0, named.size());
  }
  const bool account = dynamic_cast<const LoginError*>(&error) != nullptr ||
                       dynamic_cast<const SSLError*>(&error) != nullptr;
  showFailureNotice(name.empty() ? formatText(Text::JobServerFailureNotice, protocol, peer.c_str(),
                                              reason.c_str())
                                 : formatText(Text::JobFileFailureNotice, name.c_str(), protocol,
                                              peer.c_str(), reason.c_str()),
                    account ? UiHooks::Remedy::AccountSettings : UiHooks::Remedy::Retry);
}

}  // namespace

ThreadJob::~ThreadJob() = default;

int ThreadJob::execute(FileCatalog& catalog) {
  const auto attempt = std::chrono::steady_clock::now();
  readyAt_.reset();
  MailService& session = catalog.session(side(catalog));
  failure_ = ErrorCategory::None;
  int result;
  if (cancelled()) {
    // Cancelled while it waited: it never reaches the server.
    lastError_ = textOf(Text::TransferCancelled);
    logMessage(LogLevel::Notice, "%s", lastError_.c_str());
    failure_ = ErrorCategory::Cancelled;
    result = jobFailed;
  } else {
    owner_.jobStarted(*this);
    session.watchCancel(cancel_.get());
    try {
      result = run(catalog);
    } catch (const ErrorException& error) {
      const bool byUser = dynamic_cast<const Cancelled*>(&error) != nullptr;
      logMessage(byUser ? LogLevel::Notice : LogLevel::Error, "%s", error.message.c_str());
      lastError_ = error.message;
      failure_ = categoryOf(error);
      // The user knows of their own cancel.
      if (!byUser) {
        noticeFailure(*this, session, error);
      }
      // Still watching the cancel: the connection goes at once, without
      // waiting for an answer to QUIT.
      abandonConnection(session);
      result = jobFailed;
    }
    session.watchCancel(nullptr);
  }
  if (result < 0) {
    onFailure();
    std::string reason = lastError_;
    // A job that failed without a network error logged why.
    if (const Logger* logger = Logger::instance(); reason.empty() && logger != nullptr) {
      reason = logger->lastError();
    }
    operation_.record()->fail(failure_, std::move(reason));
  } else {
    if (result == jobDone && !handedOn_) {
      operation_.record()->done(keptSuperseded_);
    }
    owner_.updateStatusText();
  }
  if (result != jobNotYet) {
    owner_.jobFinished(*this, result);
  } else {
    readyAt_ = attempt + retryDelay(++triesNotYet_);
  }
  return result;
}

void ThreadJob::abandonConnection(MailService& session) {
  try {
    session.endSession();
  } catch (const ErrorException& error) {
    logMessage(LogLevel::Debug, "Connection ended after an error: %s", error.message.c_str());
  }
}

std::chrono::milliseconds ThreadJob::retryDelay(int /*tries*/) const {
  return timing().retryInterval;
}

JobWithMailBase::JobWithMailBase(MailBase& item) : item_(MailRef<MailBase>(&item)) {}
JobWithMailBase::~JobWithMailBase() = default;

JobWithMailFile::JobWithMailFile(MailFile& item) : item_(MailRef<MailFile>(&item)) {}
JobWithMailFile::~JobWithMailFile() = default;

}  // namespace qb
