// A byte-at-a-time UTF-8 reader that lets only valid characters through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// Reads UTF-8 one byte at a time and appends every complete character to a
// caller's string, so that what comes out is always valid UTF-8. A byte that
// cannot start a character, or an unfinished character cut off by a byte that
// cannot continue it, is logged and dropped (the offending byte with it). A
// complete sequence that is no character (an overlong form, a surrogate, a
// value beyond U+10FFFF) becomes "?": overlong forms would let a "/" or a
// zero byte slip past checks made on the text.
class Utf8Decoder {
 public:
  explicit Utf8Decoder(std::string& out) : out_(out) {}

  void put(unsigned char byte);

  // True while a character is begun but not complete; such a character is
  // dropped when the input ends.
  bool pending() const { return expected_ > 0; }

 private:
  std::string& out_;
  int expected_ = 0;  // continuation bytes still expected
  int length_ = 0;    // bytes of the current sequence
  char32_t codePoint_ = 0;
};

// Appends the UTF-8 form of one character (which must be a valid scalar value).
void appendUtf8(std::string& out, char32_t codePoint);

// The length of the well-formed UTF-8 character at the start of `text`, or 0
// when it does not start with one.
size_t utf8CharacterLength(std::string_view text);

bool isValidUtf8(std::string_view text);

}  // namespace qb
