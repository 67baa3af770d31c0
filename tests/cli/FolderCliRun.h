#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ScratchDir.h"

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

// Pointers into `texts` for execve, ending in a null pointer.
inline std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

inline std::vector<std::string> cliArguments(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QB_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Waits for the child at most 20 seconds; -1 when it had to be killed.
inline int waitForExit(pid_t child) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the built quillbox-cli in its own session (no controlling terminal,
// standard input from /dev/null) with cliEnvironment(extra).
inline CliResult runCli(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& extra = {}) {
  ScratchDir io;
  const std::string outPath = (io / "out").string();
  const std::string errPath = (io / "err").string();
  std::vector<std::string> environment = cliEnvironment(extra);
  std::vector<char*> envp = pointersTo(environment);
  std::vector<std::string> argvText = cliArguments(args);
  std::vector<char*> argv = pointersTo(argvText);

  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  CliResult result;
  result.exitCode = waitForExit(child);
  result.out = readFileBytes(outPath);
  result.err = readFileBytes(errPath);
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
  result.exitCode = waitForExit(child);
  return result;
}

}  // namespace qb::test
