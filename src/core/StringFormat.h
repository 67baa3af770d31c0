// printf-style formatting into std::string.
#pragma once

#include <cstdarg>
#include <string>

namespace qb {

// printf-style formatting into a std::string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args);

// For formats that come from the text table: same as formatString, without
// the compile-time check (the table test checks the placeholders instead).
std::string formatTableText(const char* format, ...);

}  // namespace qb
