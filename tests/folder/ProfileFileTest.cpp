#include <gtest/gtest.h>

#include "folder/ProfileFile.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

TEST(ProfileFile, ReadsAndRewritesTheWindowsWrittenFileExactly) {
  const std::string image = test::readFileBytes(test::testDataPath("wine-written.qb"));
  ProfileFile file = ProfileFile::parse(image);
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Log", "LogLevel", "NOTICE"},
      {"Log", "FileName", ""},
      {"account", "pop3server", "pop.example.jp"},
      {"ACCOUNT", "SMTPPort", "587"},
      {"Account", "APOP", "Yes"},
      {"Window", "View", "detail"},
      {"Window", "Language", "ja"},
      {"Account", "Password", std::nullopt},
      {"Missing", "Width", std::nullopt},
      {"Log", "Width", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(file.value(c.section, c.key), c.value);
  }
  EXPECT_EQ(file.serialize(), image);
  // Rewriting a value in place keeps every other byte.
  ASSERT_TRUE(file.setValue("account", "smtpport", std::string("25")));
  std::string expected = image;
  expected.replace(expected.find("SMTPPort=587"), 12, "SMTPPort=25");
  EXPECT_EQ(file.serialize(), expected);
}

TEST(ProfileFile, ReadingRules) {
  const struct {
    const char* name;
    const char* image;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"LF line ends", "[A]\nk=v\nx=y\n", "x", "y"},
      {"blanks around the equals sign", "[A]\n  k  =  v w  \r\n", "k", "v w"},
      {"quotes removed", "[A]\nk=\"v\"\n", "k", "v"},
      {"single quotes removed", "[A]\nk='v'\n", "k", "v"},
      {"unmatched quote kept", "[A]\nk=\"v\n", "k", "\"v"},
      {"first duplicate wins", "[A]\nk=1\nk=2\n", "k", "1"},
      {"first duplicate section wins", "[A]\nk=1\n[a]\nk=2\n", "k", "1"},
      {"value may hold =", "[A]\nk=a=b\n", "k", "a=b"},
      {"empty value", "[A]\nk=\n", "k", ""},
      {"line without = is no key", "[A]\nk\n", "k", std::nullopt},
      {"keys before any section", "k=1\n[A]\n", "k", std::nullopt},
      {"a header without ] opens no section", "[A]\n[B\nk=1\n", "k", "1"},
      {"byte order mark", "\xEF\xBB\xBF[A]\nk=1\n", "k", "1"},
      {"no line end at the end", "[A]\nk=1", "k", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProfileFile::parse(c.image).value("A", c.key), c.value);
  }
}

TEST(ProfileFile, WritingRules) {
  const struct {
    const char* name;
    const char* image;
    const char* section;
    const char* key;
    std::optional<std::string> value;
    bool stored;
    const char* expected;
  } cases[] = {
      {"new file", "", "Log", "File", "false", true, "[Log]\r\nFile=false\r\n"},
      {"a new key stays in its earlier section", "[Log]\r\nA=1\r\n[Account]\r\nB=2\r\n", "log", "C",
       "3", true, "[Log]\r\nA=1\r\nC=3\r\n[Account]\r\nB=2\r\n"},
      {"new section at the end", "[Log]\r\nA=1\r\n", "Window", "W", "9", true,
       "[Log]\r\nA=1\r\n[Window]\r\nW=9\r\n"},
      {"replacing keeps the name as written", "[Log]\r\nfile=true\r\n", "Log", "File", "false",
       true, "[Log]\r\nfile=false\r\n"},
      {"no value removes the key", "[Log]\r\nA=1\r\nB=2\r\n", "Log", "a", std::nullopt, true,
       "[Log]\r\nB=2\r\n"},
      {"removing a missing key changes nothing", "[Log]\r\nA=1\r\n", "Other", "A", std::nullopt,
       true, "[Log]\r\nA=1\r\n"},
      {"comments and blank lines stay", "; c\r\n[Log]\r\nA=1\r\n\r\n[Account]\r\n", "Log", "B", "2",
       true, "; c\r\n[Log]\r\nA=1\r\nB=2\r\n\r\n[Account]\r\n"},
      {"a line break in a value is refused", "[Log]\r\nA=1\r\n", "Log", "A",
       "x\r\n[Account]\r\nPOP3Server=evil", false, "[Log]\r\nA=1\r\n"},
      {"an equals sign in a key is refused", "[Log]\r\n", "Log", "A=B", "1", false, "[Log]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileFile file = ProfileFile::parse(c.image);
    EXPECT_EQ(file.setValue(c.section, c.key, c.value), c.stored);
    EXPECT_EQ(file.serialize(), c.expected);
  }
}

TEST(ProfileFile, SectionLinesGiveTheKeyLinesAsStored) {
  const ProfileFile file =
      ProfileFile::parse("[W]\r\n; note\r\nWidth=1\r\nView=\"x\"\r\n[X]\r\nY=2");
  EXPECT_EQ(file.sectionLines("w"), (std::vector<std::string>{"Width=1", "View=\"x\""}));
  EXPECT_TRUE(file.sectionLines("none").empty());
}

}  // namespace
}  // namespace qb
