#include "jobs/ThreadJob.h"

#include "core/Logger.h"
#include "core/Timing.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"

namespace qb {

ThreadJob::~ThreadJob() = default;

int ThreadJob::execute(SocketUtil& session) {
  lastAttempt_ = std::chrono::steady_clock::now();
  int result;
  try {
    result = run(session);
  } catch (const ErrorException& error) {
    logMessage(LogLevel::Error, "%s", error.message.c_str());
    result = jobFailed;
  }
  if (result < 0) {
    onFailure();
  } else {
    owner_.updateStatusText();
  }
  if (result != jobNotYet) {
    owner_.jobFinished(*this, result);
  }
  return result;
}

bool ThreadJob::isReady() const {
  return !lastAttempt_ ||
         std::chrono::steady_clock::now() >= *lastAttempt_ + timing().retryInterval;
}

int Pop3ThreadJob::run(SocketUtil& session) {
  auto* pop3 = dynamic_cast<Pop3Connection*>(&session);
  return pop3 == nullptr ? jobFailed : perform(*pop3);
}

int SmtpThreadJob::run(SocketUtil& session) {
  auto* smtp = dynamic_cast<SmtpConnection*>(&session);
  return smtp == nullptr ? jobFailed : perform(*smtp);
}

JobWithMailBase::JobWithMailBase(MailBase& item) : item_(MailRef<MailBase>(&item)) {}
JobWithMailBase::~JobWithMailBase() = default;

JobWithMailFile::JobWithMailFile(MailFile& item) : item_(MailRef<MailFile>(&item)) {}
JobWithMailFile::~JobWithMailFile() = default;

}  // namespace qb
