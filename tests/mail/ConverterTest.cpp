#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/Converter.h"
#include "support/RandomBytes.h"

namespace qb {
namespace {

using namespace std::string_literals;
using test::randomBytes;

// Feeds `input` in blocks ending at `cuts`, attaching a fresh buffer before
// each block as the body pipeline does, and returns all output. Each buffer
// is filled with a marker first, so the terminator behind every output is
// checked as well.
template <typename C>
std::string feed(C& converter, std::string_view input, const std::vector<size_t>& cuts = {},
                 bool whole = false, bool callFinish = true) {
  std::string result;
  std::vector<char> buffer;
  size_t start = 0;
  auto attachFresh = [&](size_t inputLength) {
    buffer.assign(base64EncodeBound(inputLength, 1) + 16, '\x7f');
    converter.attach(buffer.data());
  };
  auto collect = [&] {
    result.append(buffer.data(), static_cast<size_t>(converter.outLength));
    if (converter.outLength > 0) {
      EXPECT_EQ(buffer[static_cast<size_t>(converter.outLength)], '\0') << "no terminator";
    }
  };
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    const std::string_view block = input.substr(start, end - start);
    attachFresh(block.size());
    if constexpr (requires { converter.putBlock(block.data(), block.size()); }) {
      if (whole) {
        converter.putBlock(block.data(), block.size());
      } else {
        for (char c : block) converter.put(static_cast<unsigned char>(c));
      }
    } else {
      for (char c : block) converter.put(static_cast<unsigned char>(c));
    }
    if (callFinish && end == input.size()) {
      converter.finish();
    }
    collect();
    start = end;
  }
  return result;
}

// RFC 4648, section 10.
struct Rfc4648Case {
  const char* plain;
  const char* encoded;
};
const Rfc4648Case rfc4648[] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};

TEST(Base64, Rfc4648VectorsBothWaysAndBothPaths) {
  for (const auto& c : rfc4648) {
    SCOPED_TRACE(c.plain);
    for (bool whole : {false, true}) {
      Base64Encoder encoder;
      EXPECT_EQ(feed(encoder, c.plain, {}, whole), c.encoded);
      Base64Decoder decoder;
      EXPECT_EQ(feed(decoder, c.encoded, {}, whole), c.plain);
    }
    EXPECT_EQ(base64EncodeString(c.plain), c.encoded);
    char out[16];
    EXPECT_EQ(base64EncodeString(c.plain, -1, out), static_cast<int32_t>(strlen(c.encoded)));
    EXPECT_STREQ(out, c.encoded);
    std::string text = c.encoded;
    base64DecodeInPlace(text);
    EXPECT_EQ(text, c.plain);
  }
}

TEST(Base64, FinishWithoutPendingBytesWritesNothing) {
  Base64Encoder encoder(74);
  char out[8] = "xxxxxxx";
  encoder.attach(out);
  encoder.finish();
  EXPECT_EQ(encoder.outLength, 0);
  EXPECT_EQ(out[0], 'x');
}

TEST(Base64, ResetDropsThePendingGroup) {
  Base64Encoder encoder;
  std::string out(16, '\0');
  encoder.attach(out.data());
  encoder.put('x');
  encoder.reset();
  for (char c : "foo"s) encoder.put(static_cast<unsigned char>(c));
  encoder.finish();
  EXPECT_EQ(out.substr(0, static_cast<size_t>(encoder.outLength)), "Zm9v");
}

// Every line but the last holds exactly the line length; no CR LF at either end.
struct LineCase {
  size_t inputLength;
  int32_t lineLength;
  std::vector<size_t> lines;
};
const LineCase lineCases[] = {
    {57, 74, {74, 2}},    {54, 74, {72}},       {111, 74, {74, 74}}, {112, 74, {74, 74, 4}},
    {0, 74, {}},          {1, 74, {4}},         {3000, 0, {4000}},   {6, 4, {4, 4}},
    {7, 3, {3, 3, 3, 3}}, {2, 1, {1, 1, 1, 1}},
};

std::vector<size_t> lineLengths(const std::string& text) {
  std::vector<size_t> lengths;
  if (text.empty()) {
    return lengths;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    lengths.push_back((end == std::string::npos ? text.size() : end) - start);
    if (end == std::string::npos) {
      return lengths;
    }
    start = end + 2;
  }
}

std::string withoutBreaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

TEST(Base64, LineBreaksFallAtTheLineLength) {
  for (const auto& c : lineCases) {
    SCOPED_TRACE(testing::Message() << c.inputLength << " bytes, lines of " << c.lineLength);
    const std::string input = randomBytes(c.inputLength, 1);
    for (bool whole : {false, true}) {
      Base64Encoder encoder(c.lineLength);
      const std::string text = feed(encoder, input, {}, whole);
      EXPECT_EQ(lineLengths(text), c.lines);
      EXPECT_EQ(withoutBreaks(text), base64EncodeString(input));
    }
  }
}

// The pending group and the position on the line carry over between blocks,
// so a text cut anywhere gives the same output, on both paths.
TEST(Base64, InputSplitAtEveryBoundaryGivesTheSameOutput) {
  const std::string input = randomBytes(160, 2);
  for (int32_t lineLength : {0, 74, 5}) {
    Base64Encoder reference(lineLength);
    const std::string expected = feed(reference, input);
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      for (bool whole : {false, true}) {
        Base64Encoder encoder(lineLength);
        ASSERT_EQ(feed(encoder, input, {cut}, whole), expected) << lineLength << " cut " << cut;
      }
    }
    for (size_t cut = 0; cut <= expected.size(); ++cut) {
      for (bool whole : {false, true}) {
        Base64Decoder decoder;
        ASSERT_EQ(feed(decoder, expected, {cut}, whole), input) << lineLength << " cut " << cut;
      }
    }
  }
}

// The block paths promise byte-identical output to the per-byte calls.
TEST(Base64, BlockPathsMatchPerByteCalls) {
  for (size_t length : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 4096u, 10007u}) {
    const std::string input = randomBytes(length, static_cast<unsigned>(length));
    for (int32_t lineLength : {0, 1, 4, 74, 76}) {
      SCOPED_TRACE(testing::Message() << length << " bytes, lines of " << lineLength);
      Base64Encoder perByte(lineLength), block(lineLength);
      const std::vector<size_t> cuts = {length / 3, length / 2};
      const std::string text = feed(perByte, input, cuts, false);
      EXPECT_EQ(feed(block, input, cuts, true), text);
      // Noise and pads mid-text must be handled the same way too.
      const std::string noisy =
          "=" + text.substr(0, text.size() / 2) + " =\x80=" + text.substr(text.size() / 2) + "Q";
      Base64Decoder perByteDecoder, blockDecoder;
      EXPECT_EQ(feed(blockDecoder, noisy, cuts, true), feed(perByteDecoder, noisy, cuts, false));
    }
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  std::string bytes;
};
const DecodeCase decodeCases[] = {
    {"line ends and blanks skipped", "Zm9v\r\nYm\tFy \r\n", "foobar"},
    {"8-bit and other bytes skipped", "Z\xe3m9\x80v*Ym-F.y", "foobar"},
    {"pad ends the group", "QQ==", "A"},
    {"two trailing characters", "QUI", "AB"},
    {"three trailing characters", "QUJD", "ABC"},
    {"single trailing character dropped", "QUJDR", "ABC"},
    {"decoding goes on after a pad", "QQ==QUJD", "AABC"},
    {"single character before a pad is kept", "Q=UI", "AB"},
};

TEST(Base64, DecoderSkipsInvalidCharactersAndFlushesAtPad) {
  for (const auto& c : decodeCases) {
    SCOPED_TRACE(c.name);
    for (bool whole : {false, true}) {
      Base64Decoder decoder;
      EXPECT_EQ(feed(decoder, c.text, {}, whole), c.bytes);
    }
  }
}

TEST(Base64, DecoderAnswersFalseAtPad) {
  Base64Decoder decoder;
  char out[8];
  decoder.attach(out);
  EXPECT_TRUE(decoder.put('Q'));
  EXPECT_TRUE(decoder.put('\n'));
  EXPECT_TRUE(decoder.put('Q'));
  EXPECT_FALSE(decoder.put('='));
  EXPECT_EQ(decoder.outLength, 1);
  EXPECT_EQ(out[0], 'A');
}

TEST(Base64, DecodeInPlaceReadsNothingAfterTheFirstPad) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"QQ==QUJD", "A"}, {"QUI=QUJD", "AB"}, {"=QUJD", ""}, {"Zm9v\r\nYmFy", "foobar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    const int32_t decoded = base64DecodeInPlace(text.data(), -1);
    EXPECT_EQ(text.substr(0, static_cast<size_t>(decoded)), c.bytes);
    // What followed the pad is still there, unread and untouched.
    const size_t pad = c.text.find('=');
    if (pad != std::string::npos) {
      EXPECT_EQ(text.substr(pad + 1), c.text.substr(pad + 1));
    }
  }
}

struct QuotedPrintableCase {
  const char* name;
  std::string text;
  std::string decoded;
  bool allAccepted;  // no put() answered false
};
const QuotedPrintableCase quotedPrintableCases[] = {
    {"upper-case escape", "a=41b", "aAb", true},
    {"lower-case escape", "=4a=4A", "JJ", true},
    {"8-bit escape", "=E3=81=82", "\xe3\x81\x82", true},
    {"soft line break", "ab=\r\ncd", "abcd", true},
    {"bare LF after =", "ab=\ncd", "ab=\ncd", false},
    {"non-hex first", "=G1", "=G1", false},
    {"non-hex second", "=4G", "=4G", false},
    {"CR then not LF", "=\rx", "=\rx", false},
    {"dangling = at the end", "abc=", "abc=", true},
    {"dangling = and digit at the end", "abc=4", "abc=4", true},
    {"underscore is not a blank here", "a_b", "a_b", true},
};

TEST(QuotedPrintable, DecodesEscapesAndPassesBadOnesThrough) {
  for (const auto& c : quotedPrintableCases) {
    SCOPED_TRACE(c.name);
    QuotedPrintableDecoder decoder;
    std::string out(c.text.size() + 1, '\x7f');
    decoder.attach(out.data());
    bool allAccepted = true;
    for (char ch : c.text) allAccepted &= decoder.put(static_cast<unsigned char>(ch));
    decoder.finish();
    EXPECT_EQ(out.substr(0, static_cast<size_t>(decoder.outLength)), c.decoded);
    EXPECT_EQ(out[static_cast<size_t>(decoder.outLength)], '\0');
    EXPECT_EQ(allAccepted, c.allAccepted);
  }
}

TEST(QuotedPrintable, SplitAtEveryBoundaryGivesTheSameOutput) {
  const std::string text = "x=41=\r\n=4a=G1=\n=3D=";
  QuotedPrintableDecoder reference;
  const std::string expected = feed(reference, text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    QuotedPrintableDecoder decoder;
    EXPECT_EQ(feed(decoder, text, {cut}), expected) << "cut " << cut;
  }
}

TEST(QuotedPrintable, DestructionWritesAPendingEscape) {
  std::string out(8, '\x7f');
  {
    QuotedPrintableDecoder decoder;
    decoder.attach(out.data());
    decoder.put('a');
    decoder.put('=');
    decoder.put('4');
  }
  EXPECT_EQ(out.substr(0, 4), "a=4"s + '\0');
}

TEST(QuotedPrintable, ResetDropsAPendingEscape) {
  std::string out(8, '\0');
  QuotedPrintableDecoder decoder;
  decoder.attach(out.data());
  decoder.put('=');
  decoder.reset();
  decoder.put('4');
  decoder.put('1');
  decoder.finish();
  EXPECT_EQ(out.substr(0, static_cast<size_t>(decoder.outLength)), "41");
}

}  // namespace
}  // namespace qb
