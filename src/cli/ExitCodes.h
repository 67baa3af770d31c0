// quillbox-cli's exit codes by cause, and the one place that maps failures to them.
#pragma once

#include <string_view>

#include "core/Texts.h"
#include "jobs/Operation.h"

namespace qb::cli {

// What made a command fail; the value is the exit code. Scripts rely on
// these numbers: --help and the manual page list them.
enum class ExitCause {
  None = 0,
  Failure = 1,         // anything not named below
  Usage = 2,           // a wrong command line
  NotFound = 3,        // no stored file, mail or document of that name
  Authentication = 4,  // the server refused the login, a wrong folder password
  Connection = 5,      // the server cannot be reached, the connection or TLS failed
  Refused = 6,         // the server refused the mail (size, quota) or a command
  LocalFile = 7,       // a local file cannot be read or written, the disk is full
  Conflict = 8,        // a stored file is in the way, or changed by someone else
  Differences = 9,     // file check: the tree and the folder differ
  // 10: a file written out with a warning (its mail declares another size).
};

// 128 + the signal's number: a command stopped by Ctrl-C exits 130.
constexpr int exitInterruptedBase = 128;

// Notes the cause of a failure being reported; the first one noted is the
// command's.
void noteCause(ExitCause cause);
// The cause a failure text stands for (Failure when it names none).
ExitCause causeOfText(Text id);
// Notes the category of a failed operation whose reason is being taken for
// a message; the next fail() with a text of no cause of its own turns it
// into the cause (a sending's NoSpace is the server's size or quota limit,
// any other the local disk).
void noteCategory(ErrorCategory category);
// The cause of an operation's category; sending: it put a mail on the server.
ExitCause causeOfCategory(ErrorCategory category, bool sending);
// The exit code for a command's result: a plain failure (1) becomes the
// code of the cause noted while it was reported.
int exitCodeFor(int result);

}  // namespace qb::cli
