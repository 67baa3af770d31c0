#include "cli/PasswordInput.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/Texts.h"
#include "core/UniqueFd.h"

namespace qb::cli {
namespace {

constexpr int terminalAttempts = 3;

// The terminal's settings while echo is off, so that a signal that ends the
// program gives the user a terminal that echoes again.
int echoOffFd = -1;
termios echoOffSaved{};

void restoreEchoAndReraise(int signalNumber) {
  if (echoOffFd >= 0) {
    tcsetattr(echoOffFd, TCSAFLUSH, &echoOffSaved);
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

std::optional<std::string> readHiddenLine(const std::string& prompt) {
  const UniqueFd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (terminal.get() < 0) {
    return std::nullopt;
  }
  termios saved{};
  const bool canHide = tcgetattr(terminal.get(), &saved) == 0;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  struct sigaction previous[std::size(signals)]{};
  if (canHide) {
    echoOffFd = terminal.get();
    echoOffSaved = saved;
    struct sigaction restore {};
    restore.sa_handler = restoreEchoAndReraise;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(signals); ++i) {
      sigaction(signals[i], &restore, &previous[i]);
    }
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    tcsetattr(terminal.get(), TCSAFLUSH, &hidden);
  }
  writeAll(terminal.get(), prompt);  // a prompt that cannot be shown is no reason to stop

  std::string line;
  bool ended = false;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(terminal.get(), &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ended = true;
      break;
    }
    if (c == '\n') {
      break;
    }
    line += c;
  }

  if (canHide) {
    tcsetattr(terminal.get(), TCSAFLUSH, &saved);
    for (size_t i = 0; i < std::size(signals); ++i) {
      sigaction(signals[i], &previous[i], nullptr);
    }
    echoOffFd = -1;
  }
  if (ended && line.empty()) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

std::optional<std::string> readFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  if (in.bad()) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

CliPasswordPrompt::CliPasswordPrompt(std::optional<std::string> fromFile) {
  if (const char* fromEnvironment = std::getenv("QUILLBOX_FOLDER_PASSWORD")) {
    fixed_ = fromEnvironment;
  } else {
    fixed_ = std::move(fromFile);
  }
}

bool CliPasswordPrompt::askFolderPassword(const std::string& path, std::string& password) {
  ++attempts_;
  if (fixed_) {
    password = *fixed_;
    return true;
  }
  const auto typed = readHiddenLine(formatText(Text::CliFolderPasswordPrompt, path.c_str()));
  if (!typed) {
    unavailable_ = attempts_ == 1;
    return false;
  }
  password = *typed;
  return true;
}

bool CliPasswordPrompt::retryAfterWrongPassword(const std::string& message) {
  // A password from the environment or a file would only fail again.
  if (fixed_ || attempts_ >= terminalAttempts) {
    return false;
  }
  std::string line = message;
  for (char& c : line) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  std::fprintf(stderr, "quillbox-cli: %s\n", line.c_str());
  return true;
}

std::optional<std::string> newFolderPassword() {
  if (const char* fromEnvironment = std::getenv("QUILLBOX_NEW_FOLDER_PASSWORD")) {
    return std::string(fromEnvironment);
  }
  for (int attempt = 0; attempt < terminalAttempts; ++attempt) {
    auto first = readHiddenLine(textOf(Text::CliFolderNewPasswordPrompt));
    if (!first) {
      return std::nullopt;
    }
    const auto second = readHiddenLine(textOf(Text::CliFolderNewPasswordAgain));
    if (!second) {
      return std::nullopt;
    }
    if (*first == *second) {
      return first;
    }
    std::fprintf(stderr, "quillbox-cli: %s\n", textOf(Text::CliFolderPasswordsDiffer));
  }
  return std::nullopt;
}

}  // namespace qb::cli
