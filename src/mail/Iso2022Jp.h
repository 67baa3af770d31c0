// ISO-2022-JP to Shift-JIS and back.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// ISO-2022-JP text to Shift-JIS, in place (the result is never longer).
// ESC $ B and ESC $ @ switch to JIS X 0208, ESC ( B and ESC ( J back to
// ASCII; each JIS X 0208 pair becomes its Shift-JIS pair by the arithmetic
// mapping. No other escape sequence is recognised; other bytes are copied.
void iso2022JpToShiftJis(std::string& text);

// Shift-JIS to ISO-2022-JP, one byte at a time, appending to a caller's
// string. Half-width katakana become their full-width forms (JIS X 0201 has
// no place in ISO-2022-JP); a pair whose JIS form would leave the 7-bit range
// (the vendor rows of code page 932) becomes the geta mark, so the text stays
// 7-bit as its label promises.
class Iso2022JpEncoder {
 public:
  explicit Iso2022JpEncoder(std::string& out) : out_(out) {}

  void put(unsigned char byte);
  // Returns to ASCII if needed; a held lead byte without its trail is dropped.
  void finish();

  // True once JIS X 0208 was used: the text needs the label "iso-2022-jp";
  // otherwise it is plain ASCII ("us-ascii").
  bool usedTwoByte() const { return usedTwoByte_; }

 private:
  void putLead(unsigned char byte);
  void putTrail(unsigned char byte);

  std::string& out_;
  unsigned char lead_ = 0;
  bool leadPending_ = false;
  bool twoByteMode_ = false;
  bool usedTwoByte_ = false;
};

// The ISO-2022-JP form of a UTF-8 text, through code page 932; characters it
// cannot hold become "?". `usedTwoByte` tells which label the text needs.
std::string utf8ToIso2022Jp(std::string_view utf8, bool& usedTwoByte);

}  // namespace qb
