#include <gtest/gtest.h>

#include <string>

#include "core/Language.h"
#include "core/Texts.h"

namespace qb {
namespace {

// The printf conversions of a format, in order ("%s%d" for "a %s b %5d").
std::string conversions(const char* format) {
  std::string result;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      continue;
    }
    ++p;
    if (*p == '%') {
      continue;
    }
    while (*p != '\0' && std::string("-+ #0123456789.*hlLqjzt").find(*p) != std::string::npos) {
      if (*p == '*') {
        result += '*';
      }
      ++p;
    }
    result += '%';
    result += *p;
    if (*p == '\0') {
      break;
    }
  }
  return result;
}

TEST(Texts, EveryEntryHasBothFormsWithTheSameArguments) {
  for (int i = 0; i < textCount; ++i) {
    const auto id = static_cast<Text>(i);
    SCOPED_TRACE(textName(id));
    EXPECT_STRNE(englishText(id), "");
    EXPECT_STRNE(japaneseText(id), "");
    EXPECT_EQ(conversions(englishText(id)), conversions(japaneseText(id)));
  }
}

// The TLS texts name the library this program uses, in both languages.
TEST(Texts, NameNoTlsLibraryOfAnotherPlatform) {
  for (int i = 0; i < textCount; ++i) {
    const auto id = static_cast<Text>(i);
    SCOPED_TRACE(textName(id));
    for (const char* form : {englishText(id), japaneseText(id)}) {
      EXPECT_EQ(std::string(form).find("schannel"), std::string::npos) << form;
    }
  }
  EXPECT_NE(std::string(japaneseText(Text::FailedFollowingSslInit)).find("OpenSSL"),
            std::string::npos);
}

TEST(Texts, FormsFollowTheLanguageFlag) {
  uiEnglish = false;
  EXPECT_EQ(formatText(Text::FailedToOpenLogFile, "a.log"),
            "ログファイル a.log を開けませんでした");
  uiEnglish = true;
  EXPECT_EQ(formatText(Text::FailedToOpenLogFile, "a.log"), "Failed to open log file a.log");
}

}  // namespace
}  // namespace qb
