// The log levels and their names as the folder document writes them.
#pragma once

#include <optional>
#include <string_view>

namespace qb {

// The value is the position in the name table; NONE is a threshold only.
enum class LogLevel : int {
  Debug2 = 0,
  Debug = 1,
  Info = 2,
  Notice = 3,
  Warning = 4,
  Error = 5,
  Critical = 6,
  None = 7,
};

const char* logLevelName(LogLevel level);

// Case-insensitive; an unknown name gives nothing (the document falls back to INFO).
std::optional<LogLevel> logLevelFromName(std::string_view name);

}  // namespace qb
