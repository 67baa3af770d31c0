// Operation outcomes, and how network failures and categories map for the front ends.
#include "jobs/Operation.h"

#include <cerrno>

#include "net/Errors.h"

namespace qb {

// Turns network exceptions into categories and categories into errno values, and keeps the outcome
// of an operation that jobs write and handles read. Changes to an outcome go through one helper
// that locks, alters and wakes the waiters. An outcome runs from Running to Done, then to
// Committed or Uncommitted when the session ends; a failure can still replace Running or Done, but
// not a settled state.
int errnoOf(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::None:
      return 0;
    case ErrorCategory::NotFound:
      return ENOENT;
    case ErrorCategory::Exists:
      return EEXIST;
    case ErrorCategory::Busy:
      return EBUSY;
    case ErrorCategory::NoSpace:
      return ENOSPC;
    case ErrorCategory::Cancelled:
      return ECANCELED;
    case ErrorCategory::Login:
    case ErrorCategory::Refused:
    case ErrorCategory::Network:
    case ErrorCategory::Damaged:
    case ErrorCategory::Other:
      break;
  }
  return EIO;
}

// The first matching cast decides, so a type derived from another listed here must be tested
// before its base. Whatever matches none counts as Network.
ErrorCategory categoryOf(const ErrorException& error) {
  if (dynamic_cast<const Cancelled*>(&error) != nullptr) {
    return ErrorCategory::Cancelled;
  }
  if (dynamic_cast<const NoRoom*>(&error) != nullptr ||
      dynamic_cast<const MailTooLarge*>(&error) != nullptr) {
    return ErrorCategory::NoSpace;
  }
  if (dynamic_cast<const DamagedMail*>(&error) != nullptr ||
      dynamic_cast<const InvalidFormat*>(&error) != nullptr) {
    return ErrorCategory::Damaged;
  }
  if (dynamic_cast<const MailNotAsListed*>(&error) != nullptr) {
    return ErrorCategory::NotFound;
  }
  if (dynamic_cast<const LoginError*>(&error) != nullptr) {
    return ErrorCategory::Login;
  }
  if (const auto* protocol = dynamic_cast<const ProtocolError*>(&error)) {
    // SMTP 452 / 552: the mailbox or the server has no room for the mail.
    const std::string& line = protocol->response;
    // rfind with position 0 only tests the start: "452 full" matches, "250 452" does not.
    if (line.rfind("452", 0) == 0 || line.rfind("552", 0) == 0) {
      return ErrorCategory::NoSpace;
    }
    return ErrorCategory::Refused;
  }
  if (dynamic_cast<const Refusal*>(&error) != nullptr) {
    return ErrorCategory::Refused;
  }
  if (dynamic_cast<const SystemError*>(&error) != nullptr) {
    return ErrorCategory::Other;
  }
  // Time-outs, socket and TLS failures, connection failures, a closed connection.
  return ErrorCategory::Network;
}

Outcome OperationRecord::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

// `change` runs with the non-recursive mutex held, so it must not call back into this record.
// Notifying after the unlock spares woken waiters from blocking on it.
template <typename Change>
void OperationRecord::update(Change change) {
  {
    std::lock_guard lock(mutex_);
    change(outcome_);
  }
  changed_.notify_all();
}

void OperationRecord::done(bool keptSuperseded) {
  update([&](Outcome& outcome) {
    if (!outcome.settled()) {
      outcome.state = OperationState::Done;
      // Once set, the flag survives a later done() call that passes false.
      outcome.keptSuperseded = outcome.keptSuperseded || keptSuperseded;
    }
  });
}

void OperationRecord::sent() {
  // Recorded even on a settled outcome, since a failure does not undo the sending.
  update([](Outcome& outcome) { outcome.sent = true; });
}

void OperationRecord::fail(ErrorCategory category, std::string message) {
  update([&](Outcome& outcome) {
    if (!outcome.settled()) {
      outcome.state = OperationState::Failed;
      // A failure stored as None would give errno 0, which reads as success.
      outcome.category = category == ErrorCategory::None ? ErrorCategory::Other : category;
      outcome.message = std::move(message);
    }
  });
}

void OperationRecord::sessionEnded(bool clean, const std::string& failure) {
  update([&](Outcome& outcome) {
    // An operation still Running, such as one awaiting confirmation, is left for a later session.
    if (outcome.state == OperationState::Done) {
      outcome.state = clean ? OperationState::Committed : OperationState::Uncommitted;
      outcome.message = clean ? std::string() : failure;
    }
  });
}

Operation Operation::refused(ErrorCategory category, std::string message) {
  Operation operation = start();
  operation.record_->fail(category, std::move(message));
  return operation;
}

bool Operation::wait(std::chrono::milliseconds timeout, bool finishedOnly) const {
  if (!record_) {
    // An empty handle has nothing to wait for, though its outcome() reads Running.
    return true;
  }
  return record_->waitFor(
      [&](const Outcome& outcome) { return finishedOnly ? outcome.finished() : outcome.settled(); },
      timeout);
}

}  // namespace qb
