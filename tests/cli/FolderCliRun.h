// Runs the built quillbox-cli as a user does, without or on a terminal.
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

extern char** environ;

namespace qb::test {

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  size_t prompts = 0;  // runCliOnTerminal: prompts answered
};

// The environment of this process less every QUILLBOX_ variable and the
// locale, plus `extra`.
inline std::vector<std::string> cliEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos && text.rfind("QUILLBOX_", 0) != 0) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  variables.erase("LANG");
  variables.erase("LC_MESSAGES");
  variables["LC_ALL"] = "C";
  for (const auto& [name, value] : extra) {
    variables[name] = value;
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) {
    environment.push_back(name + "=" + value);
  }
  return environment;
}

inline std::vector<std::string> cliArguments(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QB_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// How long a run of the command may take.
constexpr std::chrono::seconds cliTimeout{20};

// Runs the built quillbox-cli in its own session (no controlling terminal,
// standard input from /dev/null) with cliEnvironment(extra). The exit code is
// -1 when it did not end by itself in time.
inline CliResult runCli(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& extra = {}) {
  ChildOptions options;
  options.environment = cliEnvironment(extra);
  options.ownSession = true;
  options.timeout = cliTimeout;
  const ChildResult child = runChild(cliArguments(args), options);
  CliResult result;
  result.exitCode = child.exited ? child.status : -1;
  result.out = child.out;
  result.err = child.err;
  return result;
}

// Runs quillbox-cli on a pseudo-terminal of its own and types the next of
// `answers` whenever it waits at a prompt (output ending in ": "). `out`
// gets everything the terminal showed.
inline CliResult runCliOnTerminal(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& extra,
                                  std::vector<std::string> answers) {
  std::vector<std::string> environment = cliEnvironment(extra);
  std::vector<char*> envp = pointersTo(environment);
  std::vector<std::string> argvText = cliArguments(args);
  std::vector<char*> argv = pointersTo(argvText);

  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  CliResult result;
  size_t answered = 0;
  size_t seenAtLastAnswer = 0;
  const auto deadline = std::chrono::steady_clock::now() + cliTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) {
      break;  // the program closed the terminal
    }
    result.out.append(buffer, static_cast<size_t>(got));
    const bool atPrompt =
        result.out.size() >= 2 && result.out.compare(result.out.size() - 2, 2, ": ") == 0;
    if (atPrompt && result.out.size() > seenAtLastAnswer && answered < answers.size()) {
      const std::string line = answers[answered++] + "\n";
      [[maybe_unused]] const ssize_t written = write(master, line.data(), line.size());
      seenAtLastAnswer = result.out.size();
    }
  }
  close(master);
  result.prompts = answered;
  result.exitCode = waitForChild(child, cliTimeout);
  return result;
}

}  // namespace qb::test
