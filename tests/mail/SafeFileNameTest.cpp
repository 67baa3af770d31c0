/*
 * Checks the rules that turn a name from outside into one that fits on disk. makeSafeFileName
 * gives a single path component, makeSafeStoredName keeps a name's directories but confines it to
 * where it is joined, and windowsNameProblems rewrites nothing and only reports what Windows would
 * refuse. The two functions that rewrite must give their own output back unchanged, so a name may
 * pass through them more than once.
 */
#include <gtest/gtest.h>

#include <string>

#include "mail/SafeFileName.h"

namespace qb {
namespace {

struct SafeNameCase {
  const char* label;
  std::string name;
  std::string expected;
};

void PrintTo(const SafeNameCase& c, std::ostream* os) { *os << c.label; }

class SafeFileNameTest : public testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeFileNameTest, MakesOneOrdinaryComponent) {
  const SafeNameCase& c = GetParam();
  const std::string safe = makeSafeFileName(c.name);
  EXPECT_EQ(safe, c.expected);
  // These checks do not depend on the expected text of the case: no separator, not empty, and
  // neither of the two names that stand for a directory itself or its parent.
  EXPECT_EQ(safe.find('/'), std::string::npos);
  EXPECT_NE(safe, "");
  EXPECT_NE(safe, ".");
  EXPECT_NE(safe, "..");
  EXPECT_LE(safe.size(), maxSafeFileNameLength);
  // Applying the rule again changes nothing.
  EXPECT_EQ(makeSafeFileName(safe), safe);
}

// One underscore replaces each bad character, or each byte that is not valid UTF-8: the two-byte
// control character gives one, the three bytes of the surrogate give three. The name of 304 bytes
// is cut to 255 ahead of its extension, 251 letters and ".txt". Some literals are split because a
// hex escape would otherwise take in the letter that follows.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileNameTest,
    testing::Values(
        SafeNameCase{"plain", "report.txt", "report.txt"},
        SafeNameCase{"japanese", "表計算.xls", "表計算.xls"},
        SafeNameCase{"backslash_is_ordinary", "a\\b", "a\\b"},
        SafeNameCase{"three_dots", "...", "..."}, SafeNameCase{"hidden", ".profile", ".profile"},
        SafeNameCase{"parent", "..", "__"}, SafeNameCase{"self", ".", "_"},
        SafeNameCase{"empty", "", "_"}, SafeNameCase{"parent_path", "../x", ".._x"},
        SafeNameCase{"absolute", "/etc/x", "_etc_x"}, SafeNameCase{"subdirectory", "a/b", "a_b"},
        SafeNameCase{"nul", std::string("a\0b", 3), "a_b"},
        SafeNameCase{"line_break", "a\r\nb", "a__b"},
        SafeNameCase{"delete_and_c1",
                     "a\x7f"
                     "b\xc2\x85"
                     "c",
                     "a_b_c"},
        SafeNameCase{"invalid_utf8",
                     "a\xff\xfe"
                     "b",
                     "a__b"},
        SafeNameCase{"shift_jis_bytes", "\x95\x5c.txt", "_\\.txt"},
        SafeNameCase{"overlong_slash",
                     "\xc0\xaf"
                     "x",
                     "__x"},
        SafeNameCase{"surrogate", "\xed\xa0\x80", "___"},
        SafeNameCase{"truncated_sequence", "\xe8\xa1", "__"},
        SafeNameCase{"too_long", std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"}),
    [](const testing::TestParamInfo<SafeNameCase>& testCase) { return testCase.param.label; });

TEST(SafeFileName, LongNamesAreCutAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 100; ++i) {
    name += "表";  // three bytes each
  }
  const std::string safe = makeSafeFileName(name);
  EXPECT_LE(safe.size(), maxSafeFileNameLength);
  // The 100 characters make 300 bytes. A cut inside one of them would leave a length that is no
  // multiple of three.
  EXPECT_EQ(safe.size() % 3, 0u);
  EXPECT_EQ(name.compare(0, safe.size(), safe), 0);
}

// A stored name with a path keeps its directories, in one form, and never
// leaves the directory it is joined to.
TEST(SafeStoredName, OneFormThatStaysInside) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Empty and "." components vanish, and a name with nothing left becomes "_". A ".." is renamed,
  // not resolved, so "a/../../x" keeps its four components.
  const Case cases[] = {
      {"photos/2024/a.jpg", "photos/2024/a.jpg"},
      {"a.txt", "a.txt"},
      {"../x", "__/x"},
      {"/x", "x"},
      {"a/../../x", "a/__/__/x"},
      {"a//b/./c/", "a/b/c"},
      {"./", "_"},
      {"", "_"},
      {"/", "_"},
      {std::string("a/\0/b", 5), "a/_/b"},
      {"a/\\/b", "a/\\/b"},
      {"写真/e\xcc\x81t\xc3\xa9.jpg", "写真/\xc3\xa9t\xc3\xa9.jpg"},  // decomposed é composed
      {"a\xff"
       "b/c",
       "a_b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string safe = makeSafeStoredName(c.name);
    EXPECT_EQ(safe, c.expected);
    EXPECT_EQ(makeSafeStoredName(safe), safe);
  }
}

TEST(SafeFileName, NamesWindowsCannotSave) {
  struct Case {
    const char* name;
    const char* characters;
    bool trailing;
    bool device;
  };
  // An offending character is listed once, in order of appearance, though the colon occurs twice.
  // The device check ignores case, takes the part before the first dot and drops a blank at its
  // end, so "Aux .tar.gz" counts as AUX, while COM0 and lpt10 are ordinary names.
  const Case cases[] = {
      {"report.txt", "", false, false},
      {"日本語.txt", "", false, false},
      {"a\\b:c*d?e\"f<g>h|i:j", "\\:*?\"<>|", false, false},
      {"ends.", "", true, false},
      {"ends ", "", true, false},
      {"CON", "", false, true},
      {"nul.txt", "", false, true},
      {"Aux .tar.gz", "", false, true},
      {"com1", "", false, true},
      {"LPT9.log", "", false, true},
      {"COM0", "", false, false},
      {"CONSOLE.txt", "", false, false},
      {"lpt10", "", false, false},
      {"x.con", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowsNameProblems problems = windowsNameProblems(c.name);
    EXPECT_EQ(problems.characters, c.characters);
    EXPECT_EQ(problems.trailingDotOrBlank, c.trailing);
    EXPECT_EQ(problems.deviceName, c.device);
    EXPECT_EQ(problems.any(), *c.characters != '\0' || c.trailing || c.device);
  }
}

}  // namespace
}  // namespace qb
