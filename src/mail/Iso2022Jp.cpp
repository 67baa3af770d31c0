#include "mail/Iso2022Jp.h"

#include <cstdint>

#include "mail/CodePage.h"

namespace qb {
namespace {

constexpr unsigned char escape = 0x1B;
constexpr char toTwoByte[] = "\x1B$B";
constexpr char toAscii[] = "\x1B(B";

// Full-width Shift-JIS forms of the half-width codes 0xA1-0xDF (JIS X 0201
// katakana to JIS X 0208), one to one: voiced marks stay separate characters.
constexpr uint16_t fullWidthOfHalfWidth[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // A1-A8
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // A9-B0
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // B1-B8
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // B9-C0
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // C1-C8
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // C9-D0
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // D1-D8
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // D9-DF
};

// JIS X 0208 "geta" (U+3013), written for a character that has no 7-bit form.
constexpr unsigned char getaFirst = 0x22;
constexpr unsigned char getaSecond = 0x2E;

bool isJisByte(int value) { return value >= 0x21 && value <= 0x7E; }

bool startsWith(const std::string& text, size_t at, const char* sequence) {
  return text.compare(at, 3, sequence) == 0;
}

}  // namespace

void iso2022JpToShiftJis(std::string& text) {
  bool twoByte = false;
  size_t read = 0;
  size_t write = 0;
  const size_t length = text.size();
  while (read < length) {
    if (static_cast<unsigned char>(text[read]) == escape && length - read >= 3) {
      if (startsWith(text, read, "\x1B$B") || startsWith(text, read, "\x1B$@")) {
        twoByte = true;
        read += 3;
        continue;
      }
      if (startsWith(text, read, "\x1B(B") || startsWith(text, read, "\x1B(J")) {
        twoByte = false;
        read += 3;
        continue;
      }
    }
    // A lone byte left at the end of two-byte text is copied as it stands.
    if (twoByte && length - read >= 2) {
      const int j1 = static_cast<unsigned char>(text[read]);
      const int j2 = static_cast<unsigned char>(text[read + 1]);
      int s1 = ((j1 - 0x21) >> 1) + 0x81;
      if (s1 > 0x9F) {
        s1 += 0x40;
      }
      int s2;
      if (j1 & 1) {
        s2 = j2 + 0x1F;
        if (s2 >= 0x7F) {
          ++s2;
        }
      } else {
        s2 = j2 + 0x7E;
      }
      text[write++] = static_cast<char>(s1);
      text[write++] = static_cast<char>(s2);
      read += 2;
      continue;
    }
    text[write++] = text[read++];
  }
  text.resize(write);
}

void Iso2022JpEncoder::put(unsigned char byte) {
  if (leadPending_) {
    putTrail(byte);
  } else if (byte < 0x80) {
    if (twoByteMode_) {
      out_ += toAscii;
      twoByteMode_ = false;
    }
    out_ += static_cast<char>(byte);
  } else if (byte >= 0xA1 && byte <= 0xDF) {
    const uint16_t fullWidth = fullWidthOfHalfWidth[byte - 0xA1];
    putLead(static_cast<unsigned char>(fullWidth >> 8));
    putTrail(static_cast<unsigned char>(fullWidth & 0xFF));
  } else {
    putLead(byte);
  }
}

void Iso2022JpEncoder::putLead(unsigned char byte) {
  if (!twoByteMode_) {
    out_ += toTwoByte;
    twoByteMode_ = true;
    usedTwoByte_ = true;
  }
  lead_ = byte;
  leadPending_ = true;
}

void Iso2022JpEncoder::putTrail(unsigned char trail) {
  leadPending_ = false;
  int j1 = lead_ < 0xE0 ? 2 * (lead_ - 0x80) + 0x1F : 2 * (lead_ - 0xC0) + 0x1F;
  int j2;
  if (trail >= 0x9F) {
    ++j1;
    j2 = trail - 0x7E;
  } else {
    j2 = trail < 0x80 ? trail - 0x1F : trail - 0x20;
  }
  if (!isJisByte(j1) || !isJisByte(j2)) {
    j1 = getaFirst;
    j2 = getaSecond;
  }
  out_ += static_cast<char>(j1);
  out_ += static_cast<char>(j2);
}

void Iso2022JpEncoder::finish() {
  if (twoByteMode_) {
    out_ += toAscii;
    twoByteMode_ = false;
  }
  leadPending_ = false;
}

std::string utf8ToIso2022Jp(std::string_view utf8, bool& usedTwoByte) {
  std::string result;
  Iso2022JpEncoder encoder(result);
  for (const char c : utf8ToShiftJisLossy(utf8)) {
    encoder.put(static_cast<unsigned char>(c));
  }
  encoder.finish();
  usedTwoByte = encoder.usedTwoByte();
  return result;
}

}  // namespace qb
