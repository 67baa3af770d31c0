#include "mail/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "core/Logger.h"
#include "core/Texts.h"
#include "mail/Utf8Decoder.h"

namespace qb {
namespace {

// iconv_open's documented failure value.
const auto invalidHandle = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

constexpr const char* shiftJisName = "CP932";
constexpr const char* utf8Name = "UTF-8";

// Without iconv only ASCII can be carried over.
std::string convertLossy(const char* toCode, const char* fromCode, std::string_view input) {
  std::string output;
  if (CodePageConverter(toCode, fromCode).convert(input, output, "?") ==
      CodePageConverter::Result::Unavailable) {
    for (const char c : input) {
      output += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    }
  }
  return output;
}

}  // namespace

CodePageConverter::CodePageConverter(const char* toCode, const char* fromCode, bool quiet)
    : handle_(iconv_open(toCode, fromCode)), fromUtf8_(std::strcmp(fromCode, utf8Name) == 0) {
  if (handle_ == invalidHandle && !quiet) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::CharacterSetConversionUnavailable),
                           fromCode, toCode);
  }
}

CodePageConverter::~CodePageConverter() {
  if (handle_ != invalidHandle) {
    iconv_close(handle_);
  }
}

bool CodePageConverter::available() const { return handle_ != invalidHandle; }

CodePageConverter::Result CodePageConverter::convert(std::string_view input, std::string& output,
                                                     std::string_view replacement) {
  output.clear();
  if (!available()) {
    return Result::Unavailable;
  }
  iconv(handle_, nullptr, nullptr, nullptr, nullptr);

  char buffer[1024];
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  for (;;) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // Once the input is used up, one more call writes what the shift state
    // still needs (ISO-2022-JP's return to ASCII).
    const bool flushing = inLeft == 0;
    const size_t done = flushing ? iconv(handle_, nullptr, nullptr, &outPtr, &outLeft)
                                 : iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    output.append(buffer, static_cast<size_t>(outPtr - buffer));
    if (done != static_cast<size_t>(-1)) {
      if (flushing) {
        break;
      }
      continue;
    }
    if (error == E2BIG) {
      continue;
    }
    // EILSEQ (invalid, or no form in the target) or EINVAL (cut off at the end).
    if (replacement.empty()) {
      return Result::Unconvertible;
    }
    output.append(replacement);
    size_t skip = fromUtf8_ ? utf8CharacterLength(std::string_view(in, inLeft)) : 1;
    if (skip == 0) {
      skip = 1;
    }
    in += skip;
    inLeft -= skip;
  }
  return Result::Converted;
}

std::optional<std::string> utf8ToShiftJis(std::string_view utf8) {
  std::string shiftJis;
  if (CodePageConverter(shiftJisName, utf8Name).convert(utf8, shiftJis) !=
      CodePageConverter::Result::Converted) {
    return std::nullopt;
  }
  // Several characters share one code (U+301C and U+FF5E both become 0x8160):
  // only a text that reads back as itself is held exactly.
  std::string back;
  if (CodePageConverter(utf8Name, shiftJisName).convert(shiftJis, back) !=
          CodePageConverter::Result::Converted ||
      back != utf8) {
    return std::nullopt;
  }
  return shiftJis;
}

std::string utf8ToShiftJisLossy(std::string_view utf8) {
  return convertLossy(shiftJisName, utf8Name, utf8);
}

std::string shiftJisToUtf8(std::string_view shiftJis) {
  return convertLossy(utf8Name, shiftJisName, shiftJis);
}

std::string secretBytes(std::string_view text) {
  return utf8ToShiftJis(text).value_or(std::string(text));
}

}  // namespace qb
