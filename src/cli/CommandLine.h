// The command table of quillbox-cli and its parsing: options, operands, help and usage errors.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/CliCommon.h"

namespace qb::cli {

// An option a command takes: "--name", with an optional one-letter form.
struct OptionRule {
  const char* name;                 // "--output"
  const char* shortName = nullptr;  // "-o"
  bool takesValue = false;
};

struct CommandRule;

// One command as parsed: the options every level knows, the command's own
// options by their long name, and the operands in order.
struct Call {
  GlobalOptions options;
  const CommandRule* command = nullptr;
  const char* group = "";
  Arguments operands;
  std::map<std::string, std::string> values;  // options with a value
  std::set<std::string> flags;                // options without one

  bool flag(const char* name) const { return flags.count(name) != 0; }
  std::optional<std::string> value(const char* name) const;
  // The detail and the command's usage on standard error; returns exitUsage.
  int usageError(const std::string& detail) const;
};

// One command of a group: its synopsis (the command's name first), its help
// text, its options and how many operands it takes (maxOperands -1: any).
struct CommandRule {
  const char* name;
  Text synopsis;
  Text help;
  std::vector<OptionRule> options;
  int minOperands = 0;
  int maxOperands = 0;
  int (*run)(Call& call) = nullptr;
};

struct GroupRule {
  const char* name;
  Text summary;
  std::vector<CommandRule> commands;
  // The group is its one command ("quillbox-cli mount FOLDER.qb DIR"): what
  // follows the group's name are that command's options and operands.
  bool direct = false;
};

// The groups, each defined beside its commands.
extern const GroupRule folderGroup;
extern const GroupRule mailGroup;
extern const GroupRule fileGroup;
extern const GroupRule mountGroup;

// The help of each level as printed by --help.
std::string globalHelp();
std::string groupHelp(const GroupRule& group);
std::string commandHelp(const GroupRule& group, const CommandRule& command);

// Runs the whole command line (argv without the program's name): parsing,
// help, version and the command; returns the exit code.
int runCommandLine(const Arguments& args);

}  // namespace qb::cli
