// Decoding of RFC 2047 encoded words in header values.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Decodes the RFC 2047 encoded words (B and Q) of a header value, in place;
// the result is UTF-8. Words in "UTF-8" are checked and kept (or read as
// ISO-2022-JP when they carry ESC $ B); words labelled "iso-2022-jp",
// Shift-JIS or "us-ascii" are read as ISO-2022-JP or Shift-JIS, as the
// Windows program writes them; any other charset iconv knows (ISO-8859-x,
// Windows-125x, EUC-JP, GBK, Big5, KOI8-R...) is converted by iconv, and an
// unknown one is read as Shift-JIS and logged once. White space between two
// adjacent words is dropped. A malformed "=?" ends the decoding:
// it and the rest of the value stay as they are. Text outside the words is
// kept when it is UTF-8 and otherwise read as Shift-JIS, so the result is
// always valid UTF-8.
void decodeHeaderWords(std::string& text);

// Writes one B-encoded word "=?charset?B?...?=" over the bytes put into it,
// appending to a caller's string. The word is never split or folded.
class HeaderWordWriter {
 public:
  void begin(std::string& out, std::string_view charset);
  void put(unsigned char byte);
  void end();

 private:
  void writeGroup();

  std::string* out_ = nullptr;
  unsigned char group_[3] = {0, 0, 0};
  int groupCount_ = 0;
};

// True if any byte is 0x80 or above.
bool containsNonAscii(std::string_view text);

}  // namespace qb
