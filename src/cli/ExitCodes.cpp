#include "cli/ExitCodes.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace qb::cli {
namespace {

std::atomic<ExitCause> noted{ExitCause::None};

}  // namespace

void noteCause(ExitCause cause) {
  if (cause == ExitCause::None || cause == ExitCause::Failure) {
    return;
  }
  ExitCause none = ExitCause::None;
  noted.compare_exchange_strong(none, cause);
}

void resetCause() { noted = ExitCause::None; }

ExitCause causeOfText(Text id) {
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

ExitCause causeOfNetworkError(std::string_view className) {
  static constexpr std::pair<std::string_view, ExitCause> causes[] = {
      {"LoginError", ExitCause::Authentication},
      {"SocketTimeout", ExitCause::Connection},
      {"SocketError", ExitCause::Connection},
      {"SSLError", ExitCause::Connection},
      {"ConnectError", ExitCause::Connection},
      {"NameResolveError", ExitCause::Connection},
      {"RealConnectError", ExitCause::Connection},
      {"ConnectionClosed", ExitCause::Connection},
      {"ProtocolError", ExitCause::Refused},
      {"MailTooLarge", ExitCause::Refused},
      {"AmbiguousUidl", ExitCause::Conflict},
      {"MailNotAsListed", ExitCause::Conflict},
      // A Refusal of this program's own (a damaged stored file) stays 1.
      {"SystemError", ExitCause::LocalFile},
  };
  const auto* found =
      std::find_if(std::begin(causes), std::end(causes),
                   [className](const auto& entry) { return entry.first == className; });
  return found == std::end(causes) ? ExitCause::Failure : found->second;
}

int exitCodeFor(int result) {
  if (result != static_cast<int>(ExitCause::Failure)) {
    return result;
  }
  const ExitCause cause = noted.load();
  return cause == ExitCause::None ? result : static_cast<int>(cause);
}

}  // namespace qb::cli
