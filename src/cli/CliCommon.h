// What every quillbox-cli command group shares: exit codes, error lines, options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Texts.h"

namespace qb::cli {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Options that stand before the command group.
struct GlobalOptions {
  std::optional<std::string> folderPath;  // --folder, else QUILLBOX_FOLDER
};

using Arguments = std::vector<std::string>;

// One clear line on standard error in the user's language; returns exitFailure.
int reportFailure(const std::string& message);

template <typename... Args>
int fail(Text id, Args... args) {
  return reportFailure(formatText(id, args...));
}

// The detail and a usage text (the whole program's, or a group's) on
// standard error; returns exitUsage.
int usageError(const std::string& detail, Text usage = Text::CliUsage);

// Takes "--name VALUE" out of args; false when the name is there without a value.
bool takeOption(Arguments& args, const std::string& name, std::optional<std::string>& value);
// Takes "--name" out of args and tells whether it was there.
bool takeFlag(Arguments& args, const std::string& name);

// Command groups, each in its own file.
int runFolderCommand(const GlobalOptions& options, Arguments args);
int runMailCommand(const GlobalOptions& options, Arguments args);
int runFileCommand(const GlobalOptions& options, Arguments args);

}  // namespace qb::cli
