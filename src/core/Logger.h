// The process-wide log: where lines go, the level threshold and the log calls.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/LogLevel.h"

namespace qb {

// The [Log] settings of a folder document that decide where lines go.
struct LogSettings {
  bool console = false;
  std::string fileName;  // empty: no file
  bool fileAppend = false;
  LogLevel threshold = LogLevel::Notice;
};

// The one process-wide log. Constructing it makes it current; while no
// Logger exists every log call is dropped.
class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  static Logger* instance();

  // Opens or closes the console (standard error) and the file. An output
  // that is already open stays as it is. Throws std::runtime_error with the
  // user's text when the console cannot be used.
  void configureOutputs(const LogSettings& settings);
  void closeOutputs();

  // The threshold of the current folder document; cleared while there is none
  // (then INFO and above are enabled).
  void setThreshold(LogLevel threshold);
  void clearThreshold();
  bool isLevelEnabled(LogLevel level) const;

  void writeLine(const char* line, size_t length);
  bool consoleOpen() const { return consoleFd_.load() >= 0; }

  // The last message logged at ERROR or above (without time and level),
  // whether or not an output took it: the cause of a failure whose caller
  // got no text of its own.
  std::string lastError() const;
  void noteError(std::string message);
  bool fileOpen() const { return fileFd_.load() >= 0; }

 private:
  std::atomic<int> consoleFd_{-1};
  std::atomic<int> fileFd_{-1};
  std::atomic<int> threshold_{-1};
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
};

bool isLevelEnabled(LogLevel level);

void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As logMessage, followed by " : " and the text of errno as it was on entry.
void logWithSystemError(LogLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The socket layer keeps its errors in errno as well.
void logWithSocketError(LogLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// For formats taken from the text table (no compile-time format check).
void logText(LogLevel level, const char* format, ...);
void logTextWithSystemError(LogLevel level, const char* format, ...);

}  // namespace qb
