// Character set conversion through iconv (Shift-JIS, ISO-2022-JP, UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

// One iconv conversion between two glibc character sets ("CP932", "UTF-8",
// "ISO-2022-JP"), closed with the object. Not shared between threads.
class CodePageConverter {
 public:
  enum class Result {
    Converted,      // the whole input was converted
    Unconvertible,  // a character is invalid in the source or has no form in the target
    Unavailable,    // iconv does not offer this pair of character sets
  };

  // Logs when iconv does not offer the pair, unless `quiet`.
  CodePageConverter(const char* toCode, const char* fromCode, bool quiet = false);
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  bool available() const;

  // Converts `input` as a whole into `output` (replacing it). Without a
  // replacement the first character that cannot be converted stops the
  // conversion; with one, that character is written as `replacement` and the
  // conversion goes on behind it.
  Result convert(std::string_view input, std::string& output, std::string_view replacement = {});

 private:
  void* handle_;  // iconv_t
  bool fromUtf8_;
};

// "Shift-JIS" here is always Windows code page 932, as the Windows program
// wrote it.

// The Shift-JIS form of a UTF-8 text, or nothing when the text is not valid
// UTF-8 or holds a character that code page 932 cannot hold exactly (one that
// has no form there, or one that would read back as another character, such
// as U+00A5 YEN SIGN, which becomes 0x5C).
std::optional<std::string> utf8ToShiftJis(std::string_view utf8);

// As utf8ToShiftJis, with "?" for each character that has no form.
std::string utf8ToShiftJisLossy(std::string_view utf8);

// The UTF-8 form of a Shift-JIS text; bytes that form no character become "?".
std::string shiftJisToUtf8(std::string_view shiftJis);

// The bytes a secret (a pass phrase, a folder password) is hashed from, as the
// Windows program hashes it: the code page 932 form when that holds the text
// exactly, else the UTF-8 text.
std::string secretBytes(std::string_view text);

}  // namespace qb
