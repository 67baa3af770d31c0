// The command table of quillbox-cli and its parsing: options, operands, help and usage errors.
#include "cli/CommandLine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Language.h"
#include "core/Version.h"

namespace qb::cli {
namespace {

const GroupRule* const groups[] = {&folderGroup, &mailGroup, &fileGroup, &mountGroup};

// The options every level takes, before or after the command.
const OptionRule commonOptions[] = {
    {"--folder", nullptr, true}, {"--password-file", nullptr, true}, {"--lang", nullptr, true},
    {"--quiet", "-q", false},    {"--verbose", "-v", false},         {"--help", "-h", false},
};
const OptionRule versionOption = {"--version", nullptr, false};

const GroupRule* findGroup(const std::string& name) {
  for (const GroupRule* group : groups) {
    if (name == group->name) {
      return group;
    }
  }
  return nullptr;
}

const CommandRule* findCommand(const GroupRule& group, const std::string& name) {
  for (const CommandRule& command : group.commands) {
    if (name == command.name) {
      return &command;
    }
  }
  return nullptr;
}

std::string commandNames(const GroupRule& group) {
  std::string names;
  for (const CommandRule& command : group.commands) {
    names += (names.empty() ? "" : "|") + std::string(command.name);
  }
  return names;
}

std::string usageLine(const GroupRule& group, const CommandRule& command) {
  return formatText(Text::CliCommandUsage, group.name, textOf(command.synopsis));
}

// The state of one walk over the arguments.
struct Parser {
  Parser(Call& into, std::vector<const OptionRule*> options)
      : call(into), known(std::move(options)) {}

  Call& call;
  std::vector<const OptionRule*> known;
  bool help = false;
  bool version = false;
  std::string error;  // the first usage error

  const OptionRule* find(const std::string& name) const {
    for (const OptionRule* rule : known) {
      if (name == rule->name || (rule->shortName != nullptr && name == rule->shortName)) {
        return rule;
      }
    }
    return nullptr;
  }

  void take(const OptionRule& rule, const std::string& value) {
    const std::string name = rule.name;
    if (name == "--folder") {
      call.options.folderPath = value;
    } else if (name == "--password-file") {
      call.options.passwordFile = value;
    } else if (name == "--lang") {
      if (value != "en" && value != "ja") {
        fault(textOf(Text::CliBadLanguage));
      }
    } else if (name == "--quiet") {
      call.options.verbosity = Verbosity::Quiet;
    } else if (name == "--verbose") {
      call.options.verbosity = Verbosity::Verbose;
    } else if (name == "--help") {
      help = true;
    } else if (name == "--version") {
      version = true;
    } else if (rule.takesValue) {
      call.values[name] = value;
    } else {
      call.flags.insert(name);
    }
  }

  void fault(const std::string& text) {
    if (error.empty()) {
      error = text;
    }
  }

  // Takes the options out of args. Operands are collected when
  // stopAtOperand is false; otherwise the walk ends at the first one and the
  // rest is returned. "--" ends the options; "-" is an operand.
  Arguments walk(const Arguments& args, bool stopAtOperand) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& argument = args[i];
      if (!optionsEnded && argument == "--") {
        optionsEnded = true;
        if (stopAtOperand) {
          return Arguments(args.begin() + static_cast<long>(i) + 1, args.end());
        }
        continue;
      }
      if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
        if (stopAtOperand) {
          return Arguments(args.begin() + static_cast<long>(i), args.end());
        }
        call.operands.push_back(argument);
        continue;
      }
      // "--name=VALUE" gives the value in the same argument.
      const size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
      const std::string name = argument.substr(0, equals);
      const OptionRule* rule = find(name);
      if (rule == nullptr) {
        fault(formatText(Text::CliUnknownOption, name.c_str()));
        continue;
      }
      if (!rule->takesValue) {
        if (equals != std::string::npos) {
          fault(formatText(Text::CliOptionTakesNoValue, rule->name));
        }
        take(*rule, {});
      } else if (equals != std::string::npos) {
        take(*rule, argument.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        take(*rule, args[++i]);
      } else {
        fault(formatText(Text::CliMissingOptionValue, name.c_str()));
      }
    }
    return {};
  }
};

// --lang is looked up before anything is parsed, so that every message is
// in the language asked for.
void chooseLanguage(const Arguments& args) {
  uiEnglish = !localePrefersJapanese();
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    std::string value;
    if (args[i] == "--lang" && i + 1 < args.size()) {
      value = args[i + 1];
    } else if (args[i].rfind("--lang=", 0) == 0) {
      value = args[i].substr(7);
    }
    if (value == "en" || value == "ja") {
      uiEnglish = value == "en";
    }
  }
}

int printHelp(const std::string& text) {
  std::printf("%s\n", text.c_str());
  return exitOk;
}

int printVersion() {
  std::printf("quillbox-cli %s\n", programVersion);
  return exitOk;
}

// "help [GROUP [COMMAND]]" and "GROUP help [COMMAND]".
int helpFor(const Arguments& words, const GroupRule* group) {
  size_t next = 0;
  if (group == nullptr && next < words.size()) {
    group = findGroup(words[next]);
    if (group == nullptr) {
      return usageError(formatText(Text::CliUnknownCommand, words[next].c_str()), globalHelp());
    }
    ++next;
  }
  if (group == nullptr) {
    return printHelp(globalHelp());
  }
  if (next >= words.size()) {
    return printHelp(groupHelp(*group));
  }
  const CommandRule* command = findCommand(*group, words[next]);
  if (command == nullptr || next + 1 < words.size()) {
    return usageError(formatText(Text::CliUnknownCommand, words[next].c_str()), groupHelp(*group));
  }
  return printHelp(commandHelp(*group, *command));
}

// Standard output carries results: a write that failed is a failure.
int finishOutput(int result) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    fail(Text::CliCannotWriteOutput, std::strerror(error != 0 ? error : EIO));
    return result == exitOk ? exitFailure : result;
  }
  return result;
}

int runParsed(const Arguments& args) {
  Call call;
  Parser global(call, {});
  for (const OptionRule& rule : commonOptions) {
    global.known.push_back(&rule);
  }
  global.known.push_back(&versionOption);
  Arguments rest = global.walk(args, true);
  if (global.help) {
    return printHelp(globalHelp());
  }
  if (global.version) {
    return printVersion();
  }
  if (!global.error.empty()) {
    return usageError(global.error, globalHelp());
  }
  if (rest.empty()) {
    return usageError(textOf(Text::CliMissingCommand), globalHelp());
  }
  if (rest.front() == "help") {
    return helpFor(Arguments(rest.begin() + 1, rest.end()), nullptr);
  }
  if (rest.front() == "version") {
    return printVersion();
  }
  const GroupRule* group = findGroup(rest.front());
  if (group == nullptr) {
    return usageError(formatText(Text::CliUnknownCommand, rest.front().c_str()), globalHelp());
  }
  call.group = group->name;

  // Options may stand between the group and the command as well.
  Parser atGroup(call, global.known);
  atGroup.known.pop_back();  // --version belongs to the program
  const CommandRule* command = nullptr;
  if (group->direct) {
    command = &group->commands.front();
    rest.erase(rest.begin());
  } else {
    rest = atGroup.walk(Arguments(rest.begin() + 1, rest.end()), true);
    if (atGroup.help) {
      return printHelp(groupHelp(*group));
    }
    if (!atGroup.error.empty()) {
      return usageError(atGroup.error, groupHelp(*group));
    }
    if (rest.empty()) {
      return usageError(textOf(Text::CliMissingCommand), groupHelp(*group));
    }
    if (rest.front() == "help") {
      return helpFor(Arguments(rest.begin() + 1, rest.end()), group);
    }
    command = findCommand(*group, rest.front());
    if (command == nullptr) {
      return usageError(formatText(Text::CliUnknownCommand, rest.front().c_str()),
                        groupHelp(*group));
    }
    rest.erase(rest.begin());
  }
  call.command = command;

  Parser atCommand(call, atGroup.known);
  for (const OptionRule& rule : command->options) {
    atCommand.known.push_back(&rule);
  }
  atCommand.walk(rest, false);
  if (atCommand.help) {
    return printHelp(commandHelp(*group, *command));
  }
  if (!atCommand.error.empty()) {
    return call.usageError(atCommand.error);
  }
  const int operands = static_cast<int>(call.operands.size());
  if (command->maxOperands >= 0 && operands > command->maxOperands) {
    return call.usageError(formatText(Text::CliTooManyArguments, group->name, command->name));
  }
  if (operands < command->minOperands) {
    return call.usageError(formatText(Text::CliWrongArguments, group->name, command->name));
  }
  if (!call.options.folderPath) {
    if (const char* env = std::getenv("QUILLBOX_FOLDER"); env != nullptr && *env != '\0') {
      call.options.folderPath = env;
    }
  }
  // Without either, the default document, once there is one.
  if (!call.options.folderPath) {
    const std::string fallback = defaultDocumentPath();
    if (!fallback.empty() && ::access(fallback.c_str(), F_OK) == 0) {
      call.options.folderPath = fallback;
    }
  }
  return command->run(call);
}

}  // namespace

std::optional<std::string> Call::value(const char* name) const {
  const auto found = values.find(name);
  return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
}

int Call::usageError(const std::string& detail) const {
  for (const GroupRule* rule : groups) {
    if (std::strcmp(rule->name, group) == 0) {
      const std::string more = rule->direct ? formatText(Text::CliMountMoreHelp, group)
                                            : formatText(Text::CliMoreHelp, group, command->name);
      return cli::usageError(detail, usageLine(*rule, *command) + "\n" + more);
    }
  }
  return cli::usageError(detail, globalHelp());
}

std::string globalHelp() {
  std::string lines;
  for (const GroupRule* group : groups) {
    const std::string commands =
        group->direct ? textOf(group->commands.front().synopsis) : commandNames(*group);
    lines +=
        formatString("  %s %s\n      %s\n", group->name, commands.c_str(), textOf(group->summary));
  }
  lines.pop_back();
  return formatText(Text::CliUsage, lines.c_str());
}

std::string groupHelp(const GroupRule& group) {
  if (group.direct) {
    return commandHelp(group, group.commands.front());
  }
  std::string lines;
  for (const CommandRule& command : group.commands) {
    lines += "  " + std::string(textOf(command.synopsis)) + "\n";
  }
  lines.pop_back();
  return formatText(Text::CliGroupUsage, group.name, textOf(group.summary), lines.c_str(),
                    group.name);
}

std::string commandHelp(const GroupRule& group, const CommandRule& command) {
  return usageLine(group, command) + "\n" + textOf(command.help) + "\n" +
         textOf(Text::CliCommonOptionsHint);
}

int runCommandLine(const Arguments& args) {
  chooseLanguage(args);
  return exitCodeFor(finishOutput(runParsed(args)));
}

}  // namespace qb::cli
