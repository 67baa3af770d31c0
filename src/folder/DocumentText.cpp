#include "folder/DocumentText.h"

#include <optional>

#include "mail/CodePage.h"
#include "mail/Utf8Decoder.h"

namespace qb {
namespace {

constexpr std::string_view utf8Mark =
    "\xEF\xBB\xBF";  // U+FEFF; EF is no lead byte in code page 932

bool isAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) {
      return false;
    }
  }
  return true;
}

// The text code page 932 reads from `stored` when every byte forms a
// character there that writes back as the same bytes.
std::optional<std::string> exactCp932Reading(std::string_view stored) {
  CodePageConverter converter("UTF-8", "CP932", true);
  std::string text;
  if (converter.convert(stored, text) != CodePageConverter::Result::Converted) {
    return std::nullopt;
  }
  const auto back = utf8ToShiftJis(text);
  if (!back || *back != stored) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::string textFromDocument(std::string_view stored, AmbiguousReading ambiguous) {
  if (stored.substr(0, utf8Mark.size()) == utf8Mark && isValidUtf8(stored)) {
    return std::string(stored.substr(utf8Mark.size()));
  }
  if (!isValidUtf8(stored)) {
    return shiftJisToUtf8(stored);
  }
  if (ambiguous == AmbiguousReading::Cp932 && !isAscii(stored)) {
    if (auto text = exactCp932Reading(stored)) {
      return *text;
    }
  }
  return std::string(stored);
}

std::string documentBytes(std::string_view text) {
  if (auto shiftJis = utf8ToShiftJis(text)) {
    return *shiftJis;
  }
  // A text that begins with U+FEFF keeps it behind the mark.
  if (text.substr(0, utf8Mark.size()) == utf8Mark || exactCp932Reading(text)) {
    return std::string(utf8Mark) + std::string(text);
  }
  return std::string(text);
}

void DocumentTextEvidence::addValue(std::string_view stored) {
  windowsForm_ = windowsForm_ || !isValidUtf8(stored);
}

AmbiguousReading DocumentTextEvidence::reading() const {
  return !windowsForm_ && !textForm_ && ownKey_ ? AmbiguousReading::Utf8 : AmbiguousReading::Cp932;
}

}  // namespace qb
