// Streaming base64 and quoted-printable converters and the base64 helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// A streaming byte converter: fed one byte at a time, it writes into a buffer
// the caller owns. It never allocates, never checks capacity and never logs.
//
// Attach a buffer with attach() (or set `out` and zero `outLength`) before the
// first byte; re-attach between blocks of one text and call finish() only
// after the last block: pending input carries over, so the output of a text
// fed in blocks equals the output of the same text fed at once. After each
// completed unit a zero byte is stored behind the output (not counted), so the
// buffer needs one byte of room beyond the largest output.
class Converter {
 public:
  virtual ~Converter() = default;

  // Feeds one byte; the result says whether the caller should go on.
  virtual bool put(unsigned char byte) = 0;
  // Writes whatever is pending and leaves the converter ready for new input.
  virtual void finish() {}
  // Drops whatever is pending without writing it.
  virtual void reset() {}

  void attach(char* buffer) {
    out = buffer;
    outLength = 0;
  }

  char* out = nullptr;
  int32_t outLength = 0;
};

// Base64 (RFC 2045 alphabet, "=" padding). With a line length, lines are
// broken with CR LF after exactly that many characters, also inside a
// four-character group; the output never begins or ends with CR LF.
class Base64Encoder : public Converter {
 public:
  Base64Encoder() = default;
  explicit Base64Encoder(int32_t lineLength) : lineLength_(lineLength < 0 ? 0 : lineLength) {}

  bool put(unsigned char byte) override;
  // Emits the pending group (padded with "=" when it is short).
  void finish() override;
  // Drops the pending group; the position on the current line stays.
  void reset() override;

  // The same output as put() of every byte, without a call per byte.
  void putBlock(const void* data, size_t length);

  int32_t lineLength() const { return lineLength_; }

 private:
  void emitGroup();
  void writeChars(const char* chars, int count);

  unsigned char group_[3] = {0, 0, 0};
  int32_t groupCount_ = 0;
  int32_t lineLength_ = 0;
  int32_t lineUsed_ = 0;
};

// Skips every byte outside the base64 alphabet (line ends, blanks, 8-bit
// bytes). At "=" it flushes the pending group and answers false; a caller
// that goes on feeding continues with a fresh group.
class Base64Decoder : public Converter {
 public:
  bool put(unsigned char byte) override;
  // Writes the bytes of a pending group of 2 or 3 characters; a single
  // pending character is kept (and never yields a byte).
  void finish() override;
  void reset() override;

  // The same output as put() of every byte (going on past "="), without a
  // call per byte.
  void putBlock(const void* data, size_t length);

 private:
  uint32_t bits_ = 0;
  int32_t count_ = 0;
};

// Quoted-printable as used by Q-encoded header words: "=XX" (either case)
// gives the byte, "=" CR LF is a soft line break. A malformed escape is copied
// through literally and put() answers false for it; feeding may go on.
class QuotedPrintableDecoder : public Converter {
 public:
  ~QuotedPrintableDecoder() override;

  bool put(unsigned char byte) override;
  // Writes a dangling "=" (and the character after it) literally.
  void finish() override;
  void reset() override;

 private:
  void write(unsigned char byte);
  void terminate();

  int32_t state_ = 0;  // 0 plain text, 1 after "=", 2 after "=" and one more character
  unsigned char held_ = 0;
};

// Room a caller must give a converter for one block of `length` input bytes
// (terminating zero included), whatever was pending from earlier blocks.
constexpr size_t base64EncodeBound(size_t length, int32_t lineLength) {
  const size_t chars = 4 * ((length + 2) / 3 + 1);
  const size_t breaks = lineLength > 0 ? chars / static_cast<size_t>(lineLength) + 1 : 0;
  return chars + 2 * breaks + 1;
}
constexpr size_t base64DecodeBound(size_t length) { return length / 4 * 3 + 3 + 1; }

// Encodes `length` bytes of `text` (a negative length: up to its zero byte)
// without line breaks into `out` and terminates it with a zero byte. Returns
// the number of characters written.
int32_t base64EncodeString(const char* text, int32_t length, char* out);
std::string base64EncodeString(std::string_view bytes);

// Decodes the base64 text in place (the output never overtakes the input),
// stopping after the first "=". A negative length means: up to the zero
// byte. Returns the number of decoded bytes; the caller terminates the text.
int32_t base64DecodeInPlace(char* text, int32_t length);
// As above, and cuts the string to the decoded bytes.
void base64DecodeInPlace(std::string& text);

}  // namespace qb
