#pragma once

#include <fcntl.h>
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
};

// Runs the built quillbox-cli in its own session (no controlling terminal,
// standard input from /dev/null) with the environment of this process less
// every QUILLBOX_ variable, plus `extra`. Gives up after 20 seconds.
inline CliResult runCli(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& extra = {}) {
  ScratchDir io;
  const std::string outPath = (io / "out").string();
  const std::string errPath = (io / "err").string();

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
  std::vector<char*> envp;
  for (std::string& text : environment) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argvText = {QB_CLI_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argvText) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);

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
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result.err = "timed out";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFileBytes(outPath);
  result.err = readFileBytes(errPath);
  return result;
}

}  // namespace qb::test
