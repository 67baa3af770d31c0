// What every quillbox-cli command group shares: exit codes, error lines, options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/ExitCodes.h"
#include "core/Texts.h"

namespace qb {
class FolderDocument;
}

namespace qb::cli {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// A file was written out, but with a warning (its declared size differs).
constexpr int exitKeptWithWarning = 10;

enum class Verbosity { Quiet, Normal, Verbose };

// Options that every level of the command line takes.
struct GlobalOptions {
  std::optional<std::string> folderPath;    // --folder, else QUILLBOX_FOLDER
  std::optional<std::string> passwordFile;  // --password-file
  Verbosity verbosity = Verbosity::Normal;  // -q, -v
};

using Arguments = std::vector<std::string>;

// The default document: $XDG_CONFIG_HOME/quillbox/default.qb, or
// ~/.config/quillbox/default.qb when XDG_CONFIG_HOME is unset or not an
// absolute path; empty when neither it nor HOME is known.
std::string defaultDocumentPath();

// One clear line on standard error in the user's language; returns exitFailure.
// A progress line on the terminal is ended first.
int reportFailure(const std::string& message);

// What ends the progress line on the terminal (set by the session that
// draws it; none: nothing to end). Every message to standard error or
// standard output that may follow a progress line calls endProgressLine.
void setProgressLineEnd(void (*end)(void* context), void* context);
void endProgressLine();

template <typename... Args>
int fail(Text id, Args... args) {
  noteCause(causeOfText(id));
  return reportFailure(formatText(id, args...));
}

// The detail and a usage text on standard error; returns exitUsage.
int usageError(const std::string& detail, const std::string& usage);

// A message that may span lines (the document's wrong-password box) as one line.
std::string oneLine(const std::string& text);

// Loads the document at `path` the way every command does: an encrypted one
// takes its folder password from QUILLBOX_FOLDER_PASSWORD, --password-file or
// the terminal. Makes it the current document and sets up the log it asks
// for (with -v and QUILLBOX_LOG_LEVEL applied). exitOk, or the exit code of
// the failure it reported.
int loadFolderDocument(const GlobalOptions& options, const std::string& path,
                       FolderDocument& document);

// The log outputs for a command: the document's (or none), standard error
// from INFO up with -v, the threshold of QUILLBOX_LOG_LEVEL. False (reported)
// when they cannot be set up.
bool configureLog(const GlobalOptions& options, const FolderDocument* document);

}  // namespace qb::cli
