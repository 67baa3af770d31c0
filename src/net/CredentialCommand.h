// The password and token commands: a secret printed by a program the user names.
#pragma once

#include <string>
#include <vector>

namespace qb {

// The words of a command line, split as a shell splits words but with no
// expansion of any kind: blanks separate words, '...' keeps everything
// literally, "..." keeps everything but \" and \\, and a backslash outside
// quotes keeps the next character. False on an open quote.
bool splitCommandLine(const std::string& line, std::vector<std::string>& words);

// Runs `commandLine` (split by splitCommandLine, run without a shell, the
// program looked up on PATH, stdin empty) and returns the first line it
// printed, without its line end. `keyName` is the document key that holds
// the command ("TokenCommand"), for the error. Throws Refusal naming the
// command, its exit status and its first line on stderr when it cannot be
// started, fails, prints nothing, or runs longer than `timeoutSeconds`.
// Nothing it prints is logged.
std::string runCredentialCommand(const std::string& commandLine, const char* keyName,
                                 int timeoutSeconds = 120);

}  // namespace qb
