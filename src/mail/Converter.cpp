#include "mail/Converter.h"

#include <array>
#include <cstring>

namespace qb {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: one lookup per half group.
constexpr std::array<char, 2 * 4096> makePairTable() {
  std::array<char, 2 * 4096> table{};
  for (int value = 0; value < 4096; ++value) {
    table[2 * value] = alphabet[value >> 6];
    table[2 * value + 1] = alphabet[value & 0x3f];
  }
  return table;
}
constexpr auto pairTable = makePairTable();

// Decoding classes: 0..63 the value of a character, then the two special ones.
constexpr unsigned char skipped = 0x40;
constexpr unsigned char pad = 0x80;

constexpr std::array<unsigned char, 256> makeDecodeTable() {
  std::array<unsigned char, 256> table{};
  for (auto& entry : table) {
    entry = skipped;
  }
  for (int value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(alphabet[value])] = static_cast<unsigned char>(value);
  }
  table['='] = pad;
  return table;
}
constexpr auto decodeTable = makeDecodeTable();

// Two characters at a time: the 12 bits of a pair of alphabet characters
// (indexed by the first character plus 256 times the second), or
// notPair when either one is outside the alphabet.
constexpr std::uint16_t notPair = 0x8000;

std::array<std::uint16_t, 65536> makePairDecodeTable() {
  std::array<std::uint16_t, 65536> table{};
  for (size_t second = 0; second < 256; ++second) {
    for (size_t first = 0; first < 256; ++first) {
      const unsigned char a = decodeTable[first];
      const unsigned char b = decodeTable[second];
      table[first + 256 * second] =
          ((a | b) & (skipped | pad)) != 0 ? notPair : static_cast<std::uint16_t>((a << 6) | b);
    }
  }
  return table;
}
// Made on first use (not at start-up: other start-up code may decode).
const std::array<std::uint16_t, 65536>& pairDecodeTable() {
  static const std::array<std::uint16_t, 65536> table = makePairDecodeTable();
  return table;
}

inline std::uint32_t pairAt(const std::array<std::uint16_t, 65536>& table,
                            const unsigned char* in) {
  return table[static_cast<size_t>(in[0]) | (static_cast<size_t>(in[1]) << 8)];
}

inline void encodeTriple(const unsigned char* in, char* out) {
  const uint32_t value = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  std::memcpy(out, &pairTable[2 * (value >> 12)], 2);
  std::memcpy(out + 2, &pairTable[2 * (value & 0xfff)], 2);
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

// --- Base64Encoder -----------------------------------------------------------

bool Base64Encoder::put(unsigned char byte) {
  group_[groupCount_++] = byte;
  if (groupCount_ == 3) {
    emitGroup();
  }
  return true;
}

void Base64Encoder::finish() { emitGroup(); }

void Base64Encoder::reset() {
  groupCount_ = 0;
  std::memset(group_, 0, sizeof group_);
}

void Base64Encoder::emitGroup() {
  if (groupCount_ == 0) {
    return;
  }
  char chars[4];
  encodeTriple(group_, chars);
  if (groupCount_ < 3) {
    chars[3] = '=';
    if (groupCount_ < 2) {
      chars[2] = '=';
    }
  }
  if (lineLength_ == 0 || lineUsed_ + 4 <= lineLength_) {
    std::memcpy(out + outLength, chars, 4);
    outLength += 4;
    if (lineLength_ != 0) {
      lineUsed_ += 4;
    }
  } else {
    writeChars(chars, 4);
  }
  out[outLength] = '\0';
  reset();
}

// A break goes in only when a further character must start a new line, so a
// full last line gets no CR LF. Character by character, this also keeps
// lines shorter than a group right.
void Base64Encoder::writeChars(const char* chars, int count) {
  char* target = out + outLength;
  for (int i = 0; i < count; ++i) {
    if (lineLength_ != 0) {
      if (lineUsed_ >= lineLength_) {
        *target++ = '\r';
        *target++ = '\n';
        lineUsed_ = 0;
      }
      ++lineUsed_;
    }
    *target++ = chars[i];
  }
  outLength = static_cast<int32_t>(target - out);
}

void Base64Encoder::putBlock(const void* data, size_t length) {
  const auto* in = static_cast<const unsigned char*>(data);
  const unsigned char* const end = in + length;
  while (groupCount_ != 0 && in != end) {
    put(*in++);
  }

  bool wrote = false;
  while (end - in >= 3) {
    // Groups that fit whole on the current line go straight out; the one
    // that meets the line end takes the careful path.
    size_t groups = static_cast<size_t>(end - in) / 3;
    if (lineLength_ != 0) {
      const size_t fitting = static_cast<size_t>(lineLength_ - lineUsed_) / 4;
      if (fitting < groups) {
        groups = fitting;
      }
    }
    char* target = out + outLength;
    for (size_t i = 0; i < groups; ++i) {
      encodeTriple(in, target);
      in += 3;
      target += 4;
    }
    outLength = static_cast<int32_t>(target - out);
    if (lineLength_ != 0) {
      lineUsed_ += static_cast<int32_t>(4 * groups);
    }
    if (groups != 0) {
      wrote = true;
    }
    if (end - in >= 3 && lineLength_ != 0 && lineUsed_ + 4 > lineLength_) {
      char chars[4];
      encodeTriple(in, chars);
      in += 3;
      writeChars(chars, 4);
      wrote = true;
    }
  }
  if (wrote) {
    out[outLength] = '\0';
  }
  while (in != end) {
    put(*in++);
  }
}

// --- Base64Decoder -----------------------------------------------------------

bool Base64Decoder::put(unsigned char byte) {
  const unsigned char value = decodeTable[byte];
  if (value == pad) {
    finish();
    return false;
  }
  if (value == skipped) {
    return true;
  }
  bits_ |= uint32_t{value} << (18 - 6 * count_);
  if (++count_ == 4) {
    finish();
  }
  return true;
}

void Base64Decoder::finish() {
  if (count_ < 2) {
    return;
  }
  char* target = out + outLength;
  target[0] = static_cast<char>(bits_ >> 16);
  if (count_ > 2) {
    target[1] = static_cast<char>(bits_ >> 8);
  }
  if (count_ > 3) {
    target[2] = static_cast<char>(bits_);
  }
  outLength += count_ - 1;
  out[outLength] = '\0';
  bits_ = 0;
  count_ = 0;
}

void Base64Decoder::reset() {
  bits_ = 0;
  count_ = 0;
}

void Base64Decoder::putBlock(const void* data, size_t length) {
  const auto* in = static_cast<const unsigned char*>(data);
  const unsigned char* const end = in + length;
  char* target = out + outLength;
  bool wrote = false;
  const auto& pairs = pairDecodeTable();
  while (in != end) {
    if (count_ == 0) {
      // Four alphabet characters in a row (two pairs, two lookups) make
      // three bytes at once. The output never runs ahead of the input, so
      // decoding in place is safe.
      while (end - in >= 4) {
        const uint32_t high = pairAt(pairs, in), low = pairAt(pairs, in + 2);
        if (((high | low) & notPair) != 0) {
          break;
        }
        const uint32_t value = (high << 12) | low;
        target[0] = static_cast<char>(value >> 16);
        target[1] = static_cast<char>(value >> 8);
        target[2] = static_cast<char>(value);
        target += 3;
        in += 4;
        wrote = true;
      }
      if (in == end) {
        break;
      }
    }
    const unsigned char value = decodeTable[*in++];
    if (value == skipped || (value == pad && count_ < 2)) {
      continue;
    }
    if (value != pad) {
      bits_ |= uint32_t{value} << (18 - 6 * count_);
      if (++count_ < 4) {
        continue;
      }
    }
    outLength = static_cast<int32_t>(target - out);
    finish();
    target = out + outLength;
    wrote = false;
  }
  outLength = static_cast<int32_t>(target - out);
  if (wrote) {
    out[outLength] = '\0';
  }
}

// --- QuotedPrintableDecoder --------------------------------------------------

QuotedPrintableDecoder::~QuotedPrintableDecoder() {
  // Only a pending escape still has to reach the buffer; everything else
  // was written and terminated already.
  if (out != nullptr && state_ != 0) {
    finish();
  }
}

void QuotedPrintableDecoder::write(unsigned char byte) {
  out[outLength++] = static_cast<char>(byte);
  out[outLength] = '\0';
}

void QuotedPrintableDecoder::terminate() {
  if (out != nullptr) {
    out[outLength] = '\0';
  }
}

bool QuotedPrintableDecoder::put(unsigned char byte) {
  switch (state_) {
    case 0:
      if (byte == '=') {
        state_ = 1;
      } else {
        write(byte);
      }
      return true;
    case 1:
      held_ = byte;
      if (hexValue(byte) >= 0 || byte == '\r') {
        state_ = 2;
        return true;
      }
      finish();
      write(byte);
      return false;
    default: {
      const int high = hexValue(held_);
      const int low = hexValue(byte);
      if (high >= 0 && low >= 0) {
        write(static_cast<unsigned char>(16 * high + low));
        state_ = 0;
        return true;
      }
      if (held_ == '\r' && byte == '\n') {
        state_ = 0;
        return true;
      }
      finish();
      write(byte);
      return false;
    }
  }
}

void QuotedPrintableDecoder::finish() {
  if (state_ >= 1) {
    write('=');
  }
  if (state_ == 2) {
    write(held_);
  }
  terminate();
  state_ = 0;
}

void QuotedPrintableDecoder::reset() { state_ = 0; }

// --- whole strings -----------------------------------------------------------

int32_t base64EncodeString(const char* text, int32_t length, char* out) {
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  Base64Encoder encoder;
  encoder.attach(out);
  encoder.putBlock(text, size);
  encoder.finish();
  out[encoder.outLength] = '\0';
  return encoder.outLength;
}

std::string base64EncodeString(std::string_view bytes) {
  std::string text(base64EncodeBound(bytes.size(), 0), '\0');
  text.resize(static_cast<size_t>(
      base64EncodeString(bytes.data(), static_cast<int32_t>(bytes.size()), text.data())));
  return text;
}

int32_t base64DecodeInPlace(char* text, int32_t length) {
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  Base64Decoder decoder;
  decoder.attach(text);
  // Nothing after the first "=" is read.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a search, nothing is copied
  const char* padAt = static_cast<const char*>(std::memchr(text, '=', size));
  const size_t before = padAt == nullptr ? size : static_cast<size_t>(padAt - text);
  decoder.putBlock(text, before);
  decoder.finish();
  return decoder.outLength;
}

void base64DecodeInPlace(std::string& text) {
  // The decoder's terminator always lands inside the text it has read.
  text.resize(
      static_cast<size_t>(base64DecodeInPlace(text.data(), static_cast<int32_t>(text.size()))));
}

}  // namespace qb
