#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "MailTestData.h"
#include "mail/BodyPipeline.h"
#include "mail/ParallelDeflate.h"
#include "support/CapturingLog.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::base64Lines;
using test::compressibleBytes;
using test::randomBytes;

std::string encodeBody(const std::string& data, size_t blockSize, bool compress,
                       std::optional<std::string_view> passPhrase, unsigned deflateThreads = 1) {
  MailBodyEncoder encoder(74, compress, passPhrase, deflateThreads);
  std::string body;
  for (size_t i = 0; i < data.size(); i += blockSize) {
    const size_t n = std::min(blockSize, data.size() - i);
    encoder.encodeBlock(data.data() + i, n, false);
    body += encoder.outputText();
  }
  encoder.encodeBlock(nullptr, 0, true);
  body += encoder.outputText();
  return body;
}

// Feeds the body as the download does: one line at a time with its CR LF,
// then the closing call.
std::string decodeBody(MailBodyDecoder& decoder, const std::string& body) {
  std::string data;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    end = end == std::string::npos ? body.size() : end + 1;
    decoder.decodeBlock(body.data() + start, end - start, false);
    data += decoder.outputText();
    start = end;
  }
  decoder.decodeBlock(nullptr, 0, true);
  data += decoder.outputText();
  return data;
}

std::string base64Decoded(const std::string& body) {
  MailBodyDecoder decoder;
  return decodeBody(decoder, body);
}

std::string zlibInflated(const std::string& compressed, size_t expectedSize) {
  std::string out(expectedSize + 1, '\0');
  uLongf length = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
            Z_OK);
  out.resize(length);
  return out;
}

TEST(BodyPipeline, PlainBodyIsBase64InLinesOf74WhateverTheBlockSize) {
  for (size_t size : {0, 1, 2, 3, 54, 55, 56, 57, 111, 4096, 10001}) {
    const std::string data = randomBytes(size, static_cast<unsigned>(size));
    for (size_t block : {1, 7, 57, 4096}) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", block " << block);
      EXPECT_EQ(encodeBody(data, block, false, std::nullopt), base64Lines(data));
    }
  }
}

TEST(BodyPipeline, CompressedBodyIsOneZlibStream) {
  for (size_t size : {0, 100, 70000}) {
    SCOPED_TRACE(size);
    const std::string data = compressibleBytes(size);
    MailBodyEncoder probe(74, true, std::nullopt);
    EXPECT_TRUE(probe.zlibActive());
    const std::string compressed = base64Decoded(encodeBody(data, 4096, true, std::nullopt));
    if (size == 0) {
      EXPECT_EQ(compressed.size(), 8u);  // header and Adler-32 trailer only
    } else {
      EXPECT_LT(compressed.size(), data.size());
    }
    EXPECT_EQ(zlibInflated(compressed, size), data);
  }
}

// Text that refers back across the parallel deflate's chunk boundaries, with
// a stretch of random bytes (stored blocks) across the first one.
std::string chunkyText(size_t size) {
  std::string data = compressibleBytes(size);
  const size_t from = ParallelDeflate::chunkSize - 1000;
  if (size > from) {
    data.replace(from, std::min<size_t>(size - from, 30000),
                 randomBytes(std::min<size_t>(size - from, 30000), 8));
  }
  return data;
}

// The empty stored blocks that end sync-flushed chunks.
size_t syncFlushes(const std::string& compressed) {
  const std::string marker("\0\0\xff\xff", 4);
  size_t count = 0;
  for (size_t at = compressed.find(marker); at != std::string::npos;
       at = compressed.find(marker, at + 1)) {
    ++count;
  }
  return count;
}

TEST(BodyPipeline, ParallelDeflateIsOneZlibStreamOfSyncFlushedChunks) {
  constexpr size_t chunk = ParallelDeflate::chunkSize;
  for (size_t size : {size_t{0}, size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 12345}) {
    const std::string data = chunkyText(size);
    const size_t serial = base64Decoded(encodeBody(data, 4096, true, std::nullopt)).size();
    for (unsigned threads : {2u, 3u, 8u}) {
      for (size_t block : {size_t{4096}, size_t{65536}, 3 * chunk}) {
        SCOPED_TRACE(testing::Message()
                     << "size " << size << ", threads " << threads << ", block " << block);
        const std::string compressed =
            base64Decoded(encodeBody(data, block, true, std::nullopt, threads));
        EXPECT_TRUE(zlibInflated(compressed, size) == data);
        EXPECT_GE(syncFlushes(compressed), size / chunk);
        // Each chunk sees the window before it: hardly larger than one stream.
        EXPECT_LE(compressed.size(), serial + 16 * (size / chunk + 1));
      }
    }
  }
}

struct RoundTripCase {
  const char* label;
  bool compress;
  std::optional<std::string> passPhrase;
  unsigned deflateThreads = 1;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class BodyRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(BodyRoundTrip, DecodesLineByLineOrInOneBlock) {
  const RoundTripCase& c = GetParam();
  for (const std::string& data : {std::string(), randomBytes(1, 1), randomBytes(5000, 2),
                                  compressibleBytes(300000), std::string(1 << 20, '\0')}) {
    SCOPED_TRACE(data.size());
    const std::string body = encodeBody(data, 4096, c.compress, c.passPhrase, c.deflateThreads);
    for (bool wholeBody : {false, true}) {
      MailBodyDecoder decoder;
      if (c.compress) {
        decoder.enableDecompress();
      }
      if (c.passPhrase) {
        decoder.enableDecrypt(*c.passPhrase);
        EXPECT_TRUE(decoder.cipherActive());
      }
      std::string decoded;
      if (wholeBody) {
        decoder.decodeBlock(body.data(), body.size(), false);
        decoded = decoder.outputText();
      } else {
        decoded = decodeBody(decoder, body + "\r\n");
      }
      EXPECT_EQ(decoded, data);
      EXPECT_FALSE(decoder.stepFailed());
      EXPECT_TRUE(decoder.streamComplete());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BodyRoundTrip,
    testing::Values(RoundTripCase{"plain", false, std::nullopt},
                    RoundTripCase{"zlib", true, std::nullopt},
                    RoundTripCase{"rc4", false, std::string("secret phrase")},
                    RoundTripCase{"rc4_empty_phrase", false, std::string()},
                    RoundTripCase{"zlib_rc4", true, std::string("secret phrase")},
                    RoundTripCase{"zlib_parallel", true, std::nullopt, 4},
                    RoundTripCase{"zlib_rc4_parallel", true, std::string("secret phrase"), 3}),
    [](const testing::TestParamInfo<RoundTripCase>& testCase) { return testCase.param.label; });

TEST(BodyPipeline, EncryptedBodyIsRc4OfTheFile) {
  // Small files, and large ones whose keystream is made ahead on a thread.
  for (size_t size : {size_t{10000}, size_t{(5 << 19) + 123}}) {
    SCOPED_TRACE(size);
    const std::string data = randomBytes(size, 3);
    const std::string body = encodeBody(data, 4096, false, std::string_view("pass"));
    const std::string cipherText = base64Decoded(body);
    ASSERT_EQ(cipherText.size(), data.size());
    Crypt reference("pass");
    std::vector<unsigned char> plain;
    reference.decrypt(cipherText.data(), static_cast<int>(cipherText.size()), true, plain);
    EXPECT_TRUE(std::string(plain.begin(), plain.end()) == data);

    MailBodyDecoder decoder;
    decoder.enableDecrypt("pass");
    EXPECT_TRUE(decodeBody(decoder, body) == data);
  }
}

// Keystreams the Windows provider made for Japanese pass phrases from their
// code page 932 bytes: a file encrypted by either program reads in the other.
TEST(BodyPipeline, AJapanesePassPhraseKeysAsTheWindowsProvider) {
  std::ifstream vectors(test::testDataPath("rc4-cp932-vectors.txt"));
  const std::pair<std::string, std::string> phrases[] = {{"secret-words", "秘密の合言葉"},
                                                         {"folder-key", "フォルダ鍵"}};
  int checked = 0;
  for (std::string label, bytes, keystream; vectors >> label >> bytes >> keystream;) {
    for (const auto& [name, phrase] : phrases) {
      if (label != name) {
        continue;
      }
      SCOPED_TRACE(phrase);
      std::string expected;
      for (size_t i = keystream.find('=') + 1; i + 1 < keystream.size(); i += 2) {
        expected += static_cast<char>(std::stoi(keystream.substr(i, 2), nullptr, 16));
      }
      const std::string zeros(expected.size(), '\0');
      const std::string body = encodeBody(zeros, 4096, false, std::string_view(phrase));
      EXPECT_TRUE(base64Decoded(body) == expected);
      MailBodyDecoder decoder;
      decoder.enableDecrypt(phrase);
      EXPECT_TRUE(decodeBody(decoder, base64Lines(expected)) == zeros);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2);
}

TEST(BodyPipeline, BlankLineAndPadLineDecode) {
  MailBodyDecoder decoder;
  decoder.decodeBlock("\r\n", 2, false);
  EXPECT_EQ(decoder.outputLength(), 0u);
  decoder.decodeBlock("QUJD\r\n", 6, false);
  EXPECT_EQ(decoder.outputText(), "ABC");
  decoder.decodeBlock("QQ==\r\n", 6, false);
  EXPECT_EQ(decoder.outputText(), "A");
  decoder.decodeBlock(nullptr, 0, true);
  EXPECT_EQ(decoder.outputLength(), 0u);
}

TEST(BodyPipeline, FailingInflateIsLoggedPerLineAndWritesNothing) {
  test::CapturingLog log;
  const std::string body = encodeBody(randomBytes(400, 4), 4096, false, std::nullopt);
  MailBodyDecoder decoder;
  decoder.enableDecompress();
  const std::string decoded = decodeBody(decoder, body);
  EXPECT_EQ(decoded, "");
  EXPECT_TRUE(decoder.stepFailed());
  EXPECT_FALSE(decoder.streamComplete());
  EXPECT_NE(log.fileText().find("zlib decompress error : "), std::string::npos);
}

TEST(BodyPipeline, WrongPassPhraseMakesInflateFail) {
  test::CapturingLog log;
  const std::string data = compressibleBytes(20000);
  const std::string body = encodeBody(data, 4096, true, std::string_view("right"));
  MailBodyDecoder decoder;
  decoder.enableDecompress();
  decoder.enableDecrypt("wrong");
  EXPECT_NE(decodeBody(decoder, body), data);
  EXPECT_TRUE(decoder.stepFailed());
}

TEST(BodyPipeline, TruncatedCompressedBodyIsIncomplete) {
  const std::string data = randomBytes(20000, 5);
  const std::string body = encodeBody(data, 4096, true, std::nullopt);
  MailBodyDecoder decoder;
  decoder.enableDecompress();
  const std::string decoded = decodeBody(decoder, body.substr(0, body.size() / 2));
  EXPECT_LT(decoded.size(), data.size());
  EXPECT_FALSE(decoder.stepFailed());
  EXPECT_FALSE(decoder.streamComplete());
}

}  // namespace
}  // namespace qb
