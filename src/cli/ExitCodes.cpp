/*
 * Turns the failures a command reports into one process exit code. Two process-wide atomics carry
 * the state: the cause noted first, and the category left by a failed operation. A reported text
 * is looked up by its own meaning, and the pending category decides when the text names no cause.
 * At the end a plain result of 1 is exchanged for the noted cause. A category therefore has to be
 * noted before the text reporting it is turned into a cause.
 */
#include "cli/ExitCodes.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace qb::cli {
namespace {

std::atomic<ExitCause> noted{ExitCause::None};
std::atomic<ErrorCategory> pendingCategory{ErrorCategory::None};

// The cause a text names by itself; Failure when it names none.
ExitCause ownCauseOfText(Text id) {
  static constexpr std::pair<Text, ExitCause> causes[] = {
      {Text::CliFileNotStored, ExitCause::NotFound},
      {Text::CliFileNoSuchStoredUidl, ExitCause::NotFound},
      {Text::CliFileNoSuchMail, ExitCause::NotFound},
      {Text::CliFileNothingUnder, ExitCause::NotFound},
      {Text::CliFileCannotRead, ExitCause::LocalFile},
      {Text::CliFileNotRegular, ExitCause::LocalFile},
      {Text::CliFileCannotReadInput, ExitCause::LocalFile},
      {Text::CliFileDestinationNotDirectory, ExitCause::LocalFile},
      {Text::CliCannotWriteOutput, ExitCause::LocalFile},
      {Text::CliMailCannotRead, ExitCause::LocalFile},
      {Text::CliMailCannotWrite, ExitCause::LocalFile},
      {Text::CliMailCannotWriteOutput, ExitCause::LocalFile},
      {Text::CliFolderCannotWrite, ExitCause::LocalFile},
      {Text::CliFolderCannotReadPasswordFile, ExitCause::LocalFile},
      {Text::CliFileTreeCannotRead, ExitCause::LocalFile},
      {Text::CliMailTargetExists, ExitCause::Conflict},
      {Text::CliFolderExists, ExitCause::Conflict},
      {Text::CliFileExistsNeedsOption, ExitCause::Conflict},
      {Text::CliFileChangedElsewhere, ExitCause::Conflict},
  };
  const auto* found = std::find_if(std::begin(causes), std::end(causes),
                                   [id](const auto& entry) { return entry.first == id; });
  return found == std::end(causes) ? ExitCause::Failure : found->second;
}

}  // namespace

void noteCause(ExitCause cause) {
  // Neither value is more precise than exit code 1, so they leave the slot free for a specific
  // cause noted later.
  if (cause == ExitCause::None || cause == ExitCause::Failure) {
    return;
  }
  ExitCause none = ExitCause::None;
  // Succeeds while nothing is noted yet: after NotFound, a later Conflict changes nothing and the
  // exit code stays 3.
  noted.compare_exchange_strong(none, cause);
}

ExitCause causeOfText(Text id) {
  const ExitCause own = ownCauseOfText(id);
  // Cleared even when the text has a cause of its own; otherwise the category would colour a
  // later, unrelated failure.
  const ErrorCategory category = pendingCategory.exchange(ErrorCategory::None);
  if (own != ExitCause::Failure || category == ErrorCategory::None) {
    return own;
  }
  // With NoSpace pending, CliFileUploadFailed gives Refused (6), while CliFileDownloadFailed gives
  // LocalFile (7).
  const bool sending = id == Text::CliFileUploadFailed || id == Text::CliFileRenameFailed;
  return causeOfCategory(category, sending);
}

ExitCause causeOfCategory(ErrorCategory category, bool sending) {
  switch (category) {
    case ErrorCategory::NotFound:
      return ExitCause::NotFound;
    case ErrorCategory::Exists:
    case ErrorCategory::Busy:
      return ExitCause::Conflict;
    case ErrorCategory::NoSpace:
      return sending ? ExitCause::Refused : ExitCause::LocalFile;
    case ErrorCategory::Login:
      return ExitCause::Authentication;
    case ErrorCategory::Refused:
      return ExitCause::Refused;
    case ErrorCategory::Network:
      return ExitCause::Connection;
    case ErrorCategory::None:
    case ErrorCategory::Damaged:
    case ErrorCategory::Other:
    case ErrorCategory::Cancelled:
      break;
  }
  return ExitCause::Failure;
}

void noteCategory(ErrorCategory category) { pendingCategory = category; }

int exitCodeFor(int result) {
  // Results such as 0, 2 or 10 are already specific and pass through unchanged.
  if (result != static_cast<int>(ExitCause::Failure)) {
    return result;
  }
  const ExitCause cause = noted.load();
  return cause == ExitCause::None ? result : static_cast<int>(cause);
}

}  // namespace qb::cli
