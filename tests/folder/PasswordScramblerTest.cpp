#include <gtest/gtest.h>

#include <string>

#include "MissingCryptoModule.h"
#include "core/Language.h"
#include "folder/PasswordScrambler.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

using namespace std::string_literals;

std::string allBytes() {
  std::string bytes;
  for (int i = 1; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

struct RoundTripCase {
  const char* name;
  std::string password;
  size_t scrambledLength;
  size_t pads;
};
const RoundTripCase roundTripCases[] = {
    {"empty", "", 0, 0},
    {"one byte", "a", 4, 2},
    {"two bytes", "ab", 4, 1},
    {"three bytes", "abc", 4, 0},
    {"Shift-JIS", "\x83p\x83X\x83\x8f\x81[\x83h", 16, 2},
    {"every byte value", allBytes(), 340, 0},
    {"embedded NUL", "a\0b"s, 4, 0},
};

TEST(PasswordScrambler, ScrambledFormHasTheBase64LengthAndRestoresThePassword) {
  for (const auto& c : roundTripCases) {
    SCOPED_TRACE(c.name);
    std::string scrambled = "left over", restored = "left over";
    ASSERT_TRUE(scramblePassword(c.password, scrambled));
    EXPECT_EQ(scrambled.size(), c.scrambledLength);
    EXPECT_EQ(scrambled.size() - scrambled.find_last_not_of('=') - 1, c.pads);
    EXPECT_EQ(scrambled.find_first_of("\r\n"), std::string::npos);
    ASSERT_TRUE(descramblePassword(scrambled, restored));
    EXPECT_EQ(restored, c.password);
  }
}

// Documents written by earlier builds (and by the Windows program under the
// same pass phrase) keep these stored forms.
TEST(PasswordScrambler, StoredFormsStayReadable) {
  if (scramblePassPhrase != "tenpoint") {
    GTEST_SKIP() << "built with another scramble pass phrase";
  }
  const struct {
    std::string password;
    std::string scrambled;
  } cases[] = {{"password", "YGbAxYd2NAs="}, {"\x83p\x83X\x83\x8f\x81[\x83h", "k3cw7nOWxzRSQg=="}};
  for (const auto& c : cases) {
    std::string scrambled, restored;
    ASSERT_TRUE(scramblePassword(c.password, scrambled));
    EXPECT_EQ(scrambled, c.scrambled);
    ASSERT_TRUE(descramblePassword(c.scrambled, restored));
    EXPECT_EQ(restored, c.password);
  }
}

TEST(PasswordScrambler, DescramblingSkipsWhatIsNotBase64) {
  std::string scrambled;
  ASSERT_TRUE(scramblePassword("password", scrambled));
  const struct {
    const char* name;
    std::string text;
    std::string password;
  } cases[] = {
      {"line breaks and blanks", scrambled.substr(0, 5) + "\r\n " + scrambled.substr(5) + "\t",
       "password"},
      {"8-bit noise", "\xff" + scrambled + "\x80", "password"},
      // Not valid base64 at all: still no error, just other bytes.
      {"only noise", "!!!*", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string restored;
    EXPECT_TRUE(descramblePassword(c.text, restored));
    EXPECT_EQ(restored, c.password);
  }
  std::string restored;
  EXPECT_TRUE(descramblePassword("Zm9v=Zm9v", restored));
  EXPECT_EQ(restored.size(), 6u) << "decoding goes on past the first pad";
}

TEST(PasswordScrambler, FailureLeavesTheOutputEmptyAndLogsNoSecret) {
  uiEnglish = true;
  test::CapturingLog log;
  {
    test::MissingCryptoModule missing;
    std::string scrambled = "old", restored = "old";
    EXPECT_FALSE(scramblePassword("hunter2-secret", scrambled));
    EXPECT_TRUE(scrambled.empty());
    EXPECT_FALSE(descramblePassword("aHVudGVyMi1zZWNyZXQ=", restored));
    EXPECT_TRUE(restored.empty());
  }
  const std::string text = log.fileText();
  EXPECT_NE(text.find("[ERROR] Failed to scramble\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR] Failed to descramble\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("aHVudGVy"), std::string::npos);
  EXPECT_EQ(text.find(std::string(scramblePassPhrase)), std::string::npos);
}

}  // namespace
}  // namespace qb
