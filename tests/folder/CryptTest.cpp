#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MissingCryptoModule.h"
#include "core/Language.h"
#include "folder/Crypt.h"
#include "support/CapturingLog.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0x0f];
  }
  return hex;
}

Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A keystream recorded from the Windows base provider.
struct ProviderVector {
  std::string passPhrase;
  Bytes keystream;
};

std::vector<ProviderVector> providerVectors() {
  std::ifstream file(test::testDataPath("rc4-provider-vectors.txt"));
  std::vector<ProviderVector> vectors;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    size_t length = 0;
    std::string phraseHex, keystreamHex;
    fields >> length >> phraseHex >> keystreamHex;
    const Bytes phrase = phraseHex == "-" ? Bytes() : fromHex(phraseHex);
    EXPECT_EQ(phrase.size(), length) << line;
    vectors.push_back({std::string(phrase.begin(), phrase.end()), fromHex(keystreamHex)});
  }
  return vectors;
}

TEST(Crypt, ReproducesEveryProviderKeystream) {
  const auto vectors = providerVectors();
  ASSERT_EQ(vectors.size(), 4u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(testing::Message() << v.passPhrase.size() << "-byte pass phrase");
    const Bytes zeros(v.keystream.size(), 0);
    Bytes output;
    Crypt encrypting(v.passPhrase.data(), static_cast<int>(v.passPhrase.size()));
    ASSERT_EQ(encrypting.state(), CryptBase::stateKeyReady);
    ASSERT_EQ(encrypting.encrypt(zeros.data(), static_cast<int>(zeros.size()), true, output),
              static_cast<int>(zeros.size()));
    EXPECT_EQ(toHex(output.data(), output.size()), toHex(v.keystream.data(), v.keystream.size()));
    // RC4 decrypts with the same keystream.
    Crypt decrypting(v.passPhrase);
    decrypting.decrypt(zeros.data(), static_cast<int>(zeros.size()), true, output);
    EXPECT_EQ(output, v.keystream);
  }
}

TEST(Crypt, NegativeLengthStopsAtTheTerminator) {
  // The 8-byte vector again, keyed through the NUL-terminated form; the
  // 9-byte vector (the same bytes with the NUL) differs, as the fixture shows.
  const auto vectors = providerVectors();
  Crypt crypt("password", -1);
  const Bytes zeros(32, 0);
  Bytes output;
  crypt.encrypt(zeros.data(), 32, true, output);
  EXPECT_EQ(output, vectors.at(1).keystream);
  EXPECT_NE(output, vectors.at(2).keystream);
}

TEST(Crypt, CallsContinueOneKeystreamUntilTheFinalCall) {
  const Bytes zeros(32, 0);
  Bytes whole;
  Crypt reference("secret phrase", -1);
  reference.encrypt(zeros.data(), 32, true, whole);
  for (int cut = 0; cut <= 32; ++cut) {
    Crypt crypt("secret phrase", -1);
    Bytes first, second;
    ASSERT_EQ(crypt.encrypt(zeros.data(), cut, false, first), cut);
    ASSERT_EQ(crypt.encrypt(zeros.data() + cut, 32 - cut, true, second), 32 - cut);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, whole) << "cut " << cut;
  }
}

TEST(Crypt, FinalCallRewindsTheKeystreamAsTheProviderDoes) {
  const Bytes plain = asBytes("a stored password");
  Crypt crypt("secret phrase", -1);
  Bytes cipher, again, back;
  crypt.encrypt(plain.data(), static_cast<int>(plain.size()), true, cipher);
  crypt.encrypt(plain.data(), static_cast<int>(plain.size()), true, again);
  EXPECT_EQ(again, cipher);
  crypt.decrypt(cipher.data(), static_cast<int>(cipher.size()), true, back);
  EXPECT_EQ(back, plain);
}

TEST(Crypt, FreshObjectsWithTheSamePassPhraseRoundTrip) {
  for (const std::string phrase : {"", "password", "\x83p\x83X\x83t\x83\x8c\x81[\x83Y"}) {
    SCOPED_TRACE(phrase.size());
    const Bytes plain = asBytes(std::string(5000, 'q') + "tail");
    Bytes cipher, back;
    Crypt sender(phrase);
    ASSERT_EQ(sender.encrypt(plain.data(), static_cast<int>(plain.size()), true, cipher),
              static_cast<int>(plain.size()));
    EXPECT_NE(cipher, plain);
    Crypt receiver(phrase);
    ASSERT_EQ(receiver.decrypt(cipher.data(), static_cast<int>(cipher.size()), true, back),
              static_cast<int>(plain.size()));
    EXPECT_EQ(back, plain);
  }
}

TEST(Crypt, EncryptsInPlaceIntoACallersBuffer) {
  const Bytes zeros(32, 0);
  Bytes expected;
  Crypt("password", -1).encrypt(zeros.data(), 32, true, expected);
  Bytes buffer(32, 0);
  Crypt crypt("password", -1);
  EXPECT_EQ(crypt.encrypt(buffer.data(), 32, true, static_cast<void*>(buffer.data())), 32);
  EXPECT_EQ(buffer, expected);
}

TEST(Crypt, EmptyFinalCallSucceeds) {
  Crypt crypt("", 0);
  Bytes output = {1, 2, 3};
  EXPECT_EQ(crypt.encrypt(nullptr, 0, true, output), 0);
  EXPECT_TRUE(output.empty());
}

// SHA-1 digests of FIPS 180 and of no bytes.
struct DigestCase {
  std::string plain;
  std::vector<int> cuts;
  const char* sha1;
};

TEST(Crypt, DigestIsTheSha1OfThePlaintextOnBothSides) {
  const DigestCase cases[] = {
      {"", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", {}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {1, 30},
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain = asBytes(c.plain);
    std::vector<int> ends = c.cuts;
    ends.push_back(static_cast<int>(plain.size()));

    Crypt sender("folder-pass", -1), receiver("folder-pass", -1);
    ASSERT_TRUE(sender.startDigest());
    ASSERT_TRUE(receiver.startDigest());
    Bytes cipher, back, part;
    int start = 0;
    for (int end : ends) {
      ASSERT_EQ(sender.encrypt(plain.data() + start, end - start, end == ends.back(), part),
                end - start);
      cipher.insert(cipher.end(), part.begin(), part.end());
      start = end;
    }
    ASSERT_EQ(receiver.decrypt(cipher.data(), static_cast<int>(cipher.size()), true, back),
              static_cast<int>(plain.size()));
    EXPECT_EQ(back, plain);

    unsigned char sent[Crypt::digestSize], received[Crypt::digestSize];
    ASSERT_EQ(sender.digest(sent, sizeof sent), 20);
    ASSERT_EQ(receiver.digest(received, sizeof received), 20);
    EXPECT_EQ(toHex(sent, 20), c.sha1);
    EXPECT_EQ(toHex(received, 20), c.sha1);
    // Asking again gives the same value.
    ASSERT_EQ(sender.digest(sent, sizeof sent), 20);
    EXPECT_EQ(toHex(sent, 20), c.sha1);
  }
}

TEST(Crypt, MisuseFailsWithTheCipherTexts) {
  uiEnglish = true;
  struct Case {
    const char* name;
    int (*run)(Crypt&, Bytes&);
    const char* logged;
    bool ciphers = true;  // an encrypt or decrypt call, which empties its output on failure
  };
  static const unsigned char data[4] = {1, 2, 3, 4};
  const Case cases[] = {
      {"encrypt without a key",
       [](Crypt&, Bytes& out) {
         Crypt unkeyed;
         return unkeyed.encrypt(data, 4, true, out);
       },
       "[ERROR] Failed to encrypt : "},
      {"decrypt without a key",
       [](Crypt&, Bytes& out) {
         Crypt unkeyed;
         return unkeyed.decrypt(data, 4, true, out);
       },
       "[ERROR] Failed to decrypt : "},
      {"negative length", [](Crypt& c, Bytes& out) { return c.encrypt(data, -1, true, out); },
       "[ERROR] Failed to encrypt : "},
      {"digest never started",
       [](Crypt& c, Bytes&) {
         unsigned char digest[20];
         return c.digest(digest, 20);
       },
       "[ERROR] Failed to query SHA-1 digest size : ", false},
      {"digest buffer too small",
       [](Crypt& c, Bytes&) {
         c.startDigest();
         unsigned char digest[19];
         return c.digest(digest, 19);
       },
       "[ERROR] Failed to get digest value : ", false},
      {"data after the digest was taken",
       [](Crypt& c, Bytes& out) {
         c.startDigest();
         unsigned char digest[20];
         c.digest(digest, 20);
         return c.encrypt(data, 4, false, out);
       },
       "[ERROR] Failed to encrypt : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturingLog log;
    Crypt crypt("pass-phrase-value", -1);
    Bytes out = {9, 9};
    EXPECT_EQ(c.run(crypt, out), -1);
    if (c.ciphers) {
      EXPECT_TRUE(out.empty());
    }
    const std::string text = log.fileText();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(text.find("pass-phrase-value"), std::string::npos);
  }
}

TEST(Crypt, WithoutTheLegacyModuleTheObjectIsUnusable) {
  uiEnglish = true;
  test::CapturingLog log;
  {
    test::MissingCryptoModule missing;
    Crypt crypt("pass-phrase-value", -1);
    EXPECT_EQ(crypt.state(), CryptBase::stateUnusable);
    EXPECT_FALSE(crypt.setKey("other", -1));
    EXPECT_FALSE(crypt.startDigest());
    Bytes out;
    EXPECT_EQ(crypt.encrypt("abc", 3, true, out), -1);
  }
  const std::string text = log.fileText();
  EXPECT_NE(text.find("[ERROR] The crypto library cannot provide SHA-1/RC4 : "), std::string::npos)
      << text;
  EXPECT_EQ(text.find("pass-phrase-value"), std::string::npos);
  // Once the module is found again, new objects work.
  EXPECT_EQ(Crypt("pass-phrase-value", -1).state(), CryptBase::stateKeyReady);
}

}  // namespace
}  // namespace qb
