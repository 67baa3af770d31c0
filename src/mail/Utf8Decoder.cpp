#include "mail/Utf8Decoder.h"

#include "core/Logger.h"
#include "core/Texts.h"

namespace qb {
namespace {

constexpr char defaultCharacter = '?';

bool isScalarValue(char32_t codePoint) {
  return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// The smallest value that needs a sequence of `length` bytes.
char32_t smallestOfLength(int length) {
  switch (length) {
    case 1:
      return 0;
    case 2:
      return 0x80;
    case 3:
      return 0x800;
    default:
      return 0x10000;
  }
}

// Whether `lead` can begin a character; if so, how many continuation bytes
// follow and which value bits the lead byte itself carries.
bool readLead(unsigned char lead, int& continuation, char32_t& bits) {
  if (lead < 0x80) {
    continuation = 0;
    bits = lead;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    continuation = 1;
    bits = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    bits = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    continuation = 3;
    bits = lead & 0x07;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void Utf8Decoder::put(unsigned char byte) {
  if (expected_ == 0) {
    if (!readLead(byte, expected_, codePoint_)) {
      logText(LogLevel::Warning, textOf(Text::InvalidFirstByteOfUtf8), byte);
    } else if (expected_ == 0) {
      out_ += static_cast<char>(byte);
    } else {
      length_ = expected_ + 1;
    }
    return;
  }

  if (byte < 0x80 || byte > 0xBF) {
    logText(LogLevel::Warning, textOf(Text::InvalidFollowingByteOfUtf8), byte);
    expected_ = 0;
    return;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  if (--expected_ > 0) {
    return;
  }
  if (isScalarValue(codePoint_) && codePoint_ >= smallestOfLength(length_)) {
    appendUtf8(out_, codePoint_);
  } else {
    out_ += defaultCharacter;
  }
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

size_t utf8CharacterLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  int continuation;
  char32_t codePoint;
  if (!readLead(static_cast<unsigned char>(text[0]), continuation, codePoint)) {
    return 0;
  }
  const size_t length = static_cast<size_t>(continuation) + 1;
  if (text.size() < length) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (next < 0x80 || next > 0xBF) {
      return 0;
    }
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (!isScalarValue(codePoint) || codePoint < smallestOfLength(static_cast<int>(length))) {
    return 0;
  }
  return length;
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t length = utf8CharacterLength(text);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace qb
