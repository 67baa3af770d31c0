#include "core/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "core/AsciiCase.h"
#include "core/Texts.h"
#include "core/UiHooks.h"
#include "core/UniqueFd.h"
#include "core/VisibleText.h"

namespace qb {
namespace {

std::atomic<Logger*> currentLogger{nullptr};
std::atomic<UiHooks*> currentHooks{nullptr};

constexpr size_t lineBufferSize = 4096;

enum class ErrorSuffix { None, System };

void produceLine(LogLevel level, ErrorSuffix suffix, const char* format, va_list args) {
  const int savedErrno = errno;
  Logger* logger = currentLogger.load();
  if (logger == nullptr || !logger->isLevelEnabled(level)) {
    return;
  }

  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const auto threadId = static_cast<unsigned long>(syscall(SYS_gettid));

  char buffer[lineBufferSize];
  int prefix = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d <%lu> [%s] ",
                             local.tm_hour, local.tm_min, local.tm_sec,
                             static_cast<int>(now.tv_usec / 1000), threadId, logLevelName(level));
  if (prefix < 0) {
    return;
  }
  // Prefix and message leave two bytes free: one for the line end, one for NUL.
  const size_t messageRoom = sizeof buffer - 2 - static_cast<size_t>(prefix) + 1;
  int written = std::vsnprintf(buffer + prefix, messageRoom, format, args);
  if (written < 0) {
    written = 0;
  }
  // Lines may carry what a server or a mail sent: never raw controls, in the
  // console, the file or the status bar alike.
  const std::string message = visibleControls(
      std::string_view(buffer + prefix, std::min(static_cast<size_t>(written), messageRoom - 1)));
  size_t length = static_cast<size_t>(prefix) +
                  std::min(message.size(), sizeof buffer - 2 - static_cast<size_t>(prefix));
  std::memcpy(buffer + prefix, message.data(), length - static_cast<size_t>(prefix));

  if (level >= LogLevel::Notice) {
    if (UiHooks* hooks = currentHooks.load()) {
      hooks->showLogText(message, level);
    }
  }
  if (level == LogLevel::Critical) {
    if (UiHooks* hooks = currentHooks.load()) {
      hooks->showMessageBox(message, englishText(Text::CriticalErrorCaption), MessageIcon::Warning);
    }
  }

  if (suffix == ErrorSuffix::System) {
    // The system text carries no line end here, so one is added after it.
    const int more = std::snprintf(buffer + length, sizeof buffer - 1 - length, " : %s",
                                   std::strerror(savedErrno));
    if (more > 0) {
      length = std::min(length + static_cast<size_t>(more), sizeof buffer - 2);
    }
  }
  buffer[length++] = '\n';
  logger->writeLine(buffer, length);
}

}  // namespace

const char* logLevelName(LogLevel level) {
  const int value = static_cast<int>(level);
  if (value < 0 || value > static_cast<int>(LogLevel::None)) {
    return "NONE";
  }
  static const char* const names[] = {"DEBUG2",  "DEBUG", "INFO",     "NOTICE",
                                      "WARNING", "ERROR", "CRITICAL", "NONE"};
  return names[value];
}

std::optional<LogLevel> logLevelFromName(std::string_view name) {
  for (int value = 0; value <= static_cast<int>(LogLevel::None); ++value) {
    const char* candidate = logLevelName(static_cast<LogLevel>(value));
    if (equalsNoCase(name, candidate)) {
      return static_cast<LogLevel>(value);
    }
  }
  return std::nullopt;
}

void setUiHooks(UiHooks* hooks) { currentHooks.store(hooks); }
UiHooks* uiHooks() { return currentHooks.load(); }

Logger::Logger() { currentLogger.store(this); }

Logger::~Logger() {
  Logger* self = this;
  currentLogger.compare_exchange_strong(self, nullptr);
  closeOutputs();
}

Logger* Logger::instance() { return currentLogger.load(); }

void Logger::configureOutputs(const LogSettings& settings) {
  const bool loggingOff = settings.threshold == LogLevel::None;
  if (settings.console && !loggingOff) {
    if (consoleFd_.load() < 0) {
      if (fcntl(STDERR_FILENO, F_GETFL) < 0) {
        throw std::runtime_error(textOf(Text::FailedToObtainConsoleHandle));
      }
      consoleFd_.store(STDERR_FILENO);
    }
  } else {
    consoleFd_.store(-1);
  }

  if (settings.fileName.empty() || loggingOff) {
    const int fd = fileFd_.exchange(-1);
    if (fd >= 0) {
      ::close(fd);
    }
  } else if (fileFd_.load() < 0) {
    // Never through a link, never blocking on a FIFO, and only into a plain
    // file of this user: the name may come from a document someone else
    // wrote. The file is truncated only once it is known to be ours.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                      (settings.fileAppend ? O_APPEND : 0);
    UniqueFd fd(::open(settings.fileName.c_str(), flags, 0600));
    struct stat info {};
    // ELOOP: the name is a symbolic link.
    Text refusal =
        fd.get() < 0 && errno == ELOOP ? Text::LogFileNotOwnPlainFile : Text::FailedToOpenLogFile;
    if (fd.get() >= 0 &&
        (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())) {
      fd.reset();
      refusal = Text::LogFileNotOwnPlainFile;
    }
    if (fd.get() >= 0) {
      fchmod(fd.get(), 0600);
      fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      if (!settings.fileAppend && ftruncate(fd.get(), 0) != 0) {
        fd.reset();
      }
    }
    if (fd.get() < 0) {
      if (UiHooks* hooks = currentHooks.load()) {
        hooks->showMessageBox(formatText(refusal, settings.fileName.c_str()), textOf(Text::AppName),
                              MessageIcon::Information);
      }
    } else {
      fileFd_.store(fd.release());
    }
  }
}

void Logger::closeOutputs() {
  consoleFd_.store(-1);
  const int fd = fileFd_.exchange(-1);
  if (fd >= 0) {
    ::close(fd);
  }
}

void Logger::setThreshold(LogLevel threshold) { threshold_.store(static_cast<int>(threshold)); }
void Logger::clearThreshold() { threshold_.store(-1); }

bool Logger::isLevelEnabled(LogLevel level) const {
  const int threshold = threshold_.load(std::memory_order_relaxed);
  const int wanted = threshold < 0 ? static_cast<int>(LogLevel::Info) : threshold;
  return level != LogLevel::None && static_cast<int>(level) >= wanted;
}

void Logger::writeLine(const char* line, size_t length) {
  // Write errors are ignored: a full disk must not stop the program.
  const int console = consoleFd_.load();
  if (console >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(console, line, length);
  }
  const int file = fileFd_.load();
  if (file >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(file, line, length);
  }
}

bool isLevelEnabled(LogLevel level) {
  const Logger* logger = currentLogger.load();
  return logger != nullptr && logger->isLevelEnabled(level);
}

void logMessage(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  produceLine(level, ErrorSuffix::None, format, args);
  va_end(args);
}

void logWithSystemError(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  produceLine(level, ErrorSuffix::System, format, args);
  va_end(args);
}

void logWithSocketError(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  produceLine(level, ErrorSuffix::System, format, args);
  va_end(args);
}

void logText(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  produceLine(level, ErrorSuffix::None, format, args);
  va_end(args);
}

void logTextWithSystemError(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  produceLine(level, ErrorSuffix::System, format, args);
  va_end(args);
}

}  // namespace qb
