#include "net/CredentialCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "core/VisibleText.h"
#include "net/Errors.h"

namespace qb {
namespace {

// What a command may print before the rest is dropped: a token is a few
// kilobytes at most.
constexpr size_t maxOutput = 64 * 1024;

std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool splitCommandLine(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) return false;
      word.append(line, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return false;
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          ++i;
        }
        word += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return true;
}

std::string runCredentialCommand(const std::string& commandLine, const char* keyName,
                                 int timeoutSeconds) {
  std::vector<std::string> words;
  if (!splitCommandLine(commandLine, words) || words.empty()) {
    throw Refusal(formatText(Text::CredentialCommandUnreadable, keyName));
  }
  const std::string& program = words.front();
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw SystemError();
  UniqueFd outRead(outPipe[0]);
  UniqueFd outWrite(outPipe[1]);
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw SystemError();
  UniqueFd errRead(errPipe[0]);
  UniqueFd errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawnError =
      posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  outWrite.reset();
  errWrite.reset();
  if (spawnError != 0) {
    throw Refusal(formatText(Text::CredentialCommandNotStarted, keyName, program.c_str(),
                             strerror(spawnError)));
  }
  logMessage(LogLevel::Debug, "Running the %s program %s", keyName, program.c_str());

  std::string out;
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool timedOut = false;
  while (outRead.valid() || errRead.valid()) {
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    struct Stream {
      UniqueFd& fd;
      std::string& text;
      short events;
    } streams[] = {{outRead, out, fds[0].revents}, {errRead, err, fds[1].revents}};
    for (Stream& stream : streams) {
      if (!stream.fd.valid() || stream.events == 0) continue;
      char buffer[4096];
      const ssize_t count = read(stream.fd.get(), buffer, sizeof buffer);
      if (count <= 0) {
        if (count < 0 && errno == EINTR) continue;
        stream.fd.reset();
      } else if (stream.text.size() < maxOutput) {
        stream.text.append(buffer, static_cast<size_t>(count));
      }
    }
  }
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string errLine = visibleControls(firstLine(err));
  if (timedOut) {
    throw Refusal(
        formatText(Text::CredentialCommandTimedOut, keyName, program.c_str(), timeoutSeconds));
  }
  if (WIFSIGNALED(status)) {
    throw Refusal(formatText(Text::CredentialCommandSignalled, keyName, program.c_str(),
                             WTERMSIG(status), errLine.c_str()));
  }
  if (WEXITSTATUS(status) != 0) {
    throw Refusal(formatText(Text::CredentialCommandFailed, keyName, program.c_str(),
                             WEXITSTATUS(status), errLine.c_str()));
  }
  std::string secret = firstLine(out);
  if (secret.empty()) {
    throw Refusal(formatText(Text::CredentialCommandPrintedNothing, keyName, program.c_str(),
                             errLine.c_str()));
  }
  return secret;
}

}  // namespace qb
