/*
 * Exercises the local side of mail items: a file name that travels between its plain and its
 * header form, the path built from it below the item's directory, and the copy on disk that is
 * opened, written, read, watched for changes and removed. Items sit over a scratch directory that
 * each test makes for itself, so no state passes between tests. The parameterized suites run
 * tables of names through one body. The other tests walk an item through an ordered series of
 * calls, where a step often relies on the state the step before it left behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "mail/Converter.h"
#include "mail/FileNameHeader.h"
#include "mail/MailItem.h"
#include "support/CapturingLog.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Access and write time get the same value, given to the nanosecond. When the call fails,
// ASSERT_EQ leaves only this helper, so the calling test carries on with the failure recorded.
void setWriteTime(const fs::path& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The label becomes part of the generated test's name, where GoogleTest accepts only letters,
// digits and underscores.
struct NameCase {
  const char* label;
  std::string name;
  const char* wordStart;  // nullptr: the name is its own header form
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class MailFileNames : public testing::TestWithParam<NameCase> {};

TEST_P(MailFileNames, EncodeAndDecodeBackToTheSameName) {
  const NameCase& c = GetParam();
  test::ScratchDir dir;
  auto file = makeMail<MailFile>(dir.path().string(), c.name);
  EXPECT_EQ(file->fileName(), c.name);
  EXPECT_EQ(file->fullPath(), (dir / c.name).string());
  if (c.wordStart == nullptr) {
    EXPECT_EQ(file->encodedFileName(), c.name);
  } else {
    // rfind with position 0 can match at index 0 alone, so this is a starts-with check.
    EXPECT_EQ(file->encodedFileName().rfind(c.wordStart, 0), 0u) << file->encodedFileName();
    // The first closing mark must be the last two characters, so the name is one single encoded
    // word. That holds for the long case too: 60 letters and 12 kanji of at least two bytes each
    // are 84 bytes or more, which is at least 112 characters of base64.
    EXPECT_EQ(file->encodedFileName().find("?=", 1), file->encodedFileName().size() - 2);
  }
  auto listed = makeMail<MailFile>(dir.path().string());
  // The second item starts without a name and gets it from the header form alone, so a loss in
  // either direction shows here.
  listed->setEncodedFileName(file->encodedFileName());
  EXPECT_EQ(listed->fileName(), c.name);
  EXPECT_EQ(listed->encodedFileName(), file->encodedFileName());
}

// Japanese names, halfwidth katakana among them, go out under the iso-2022-jp label. The name with
// Hangul and an emoji has no form in CP932 and falls back to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, MailFileNames,
    testing::Values(NameCase{"ascii", "a.txt", nullptr},
                    NameCase{"japanese", "日本語の資料.doc", "=?iso-2022-jp?B?"},
                    NameCase{"halfwidth_katakana", "ｶﾀｶﾅ.txt", "=?iso-2022-jp?B?"},
                    NameCase{"not_in_cp932", "한국어 😀.txt", "=?UTF-8?B?"},
                    NameCase{"long_japanese", std::string(60, 'x') + "表計算表計算表計算表計算",
                             "=?iso-2022-jp?B?"}),
    [](const testing::TestParamInfo<NameCase>& testCase) { return testCase.param.label; });

TEST(MailFile, WindowsWordOverShiftJisBytesIsKeptAsStored) {
  test::ScratchDir dir;
  // "表.txt" in Shift-JIS: the trail byte of 表 is 0x5C, the code of "\".
  const std::string word = "=?iso-2022-jp?B?" + base64EncodeString("\x95\x5c.txt") + "?=";
  auto file = makeMail<MailFile>(dir.path().string());
  file->setEncodedFileName(word);
  EXPECT_EQ(file->fileName(), "表.txt");
  EXPECT_EQ(file->encodedFileName(), word);
}

// headerText is the name exactly as a mail header carries it; shown is the path below the item's
// directory that must come of it, so it may hold slashes.
struct UnsafeCase {
  const char* label;
  std::string headerText;
  std::string shown;
};

void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.label; }

class UnsafeHeaderNames : public testing::TestWithParam<UnsafeCase> {};

// A name's path stays below the item's directory, its directories made there.
TEST_P(UnsafeHeaderNames, StayInsideTheDirectoryUnderTheirSafeForm) {
  const UnsafeCase& c = GetParam();
  test::ScratchDir dir;
  // The item works one level below the scratch directory, so a name that climbed one level up
  // would leave its file beside "file", where the count at the end sees it.
  const fs::path inner = dir / "file";
  fs::create_directory(inner);
  auto file = makeMail<MailFile>(inner.string());
  file->setEncodedFileName(c.headerText);
  EXPECT_EQ(file->fileName(), c.shown);
  EXPECT_EQ(fs::path(file->fullPath()), inner / c.shown);
  // Re-sent under the safe form.
  EXPECT_EQ(fileNameFromHeaderForm(file->encodedFileName()), c.shown);
  ASSERT_TRUE(file->openLocal(true));
  EXPECT_TRUE(file->writeLocal("x", 1));
  file->closeLocal();
  EXPECT_TRUE(fs::exists(inner / c.shown));
  // The iterator does not descend, so directories made inside "file" are not counted.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // nothing next to the directory
}

// Encoded words are decoded before the path is checked: "../../x" inside a word ends as "__/__/x",
// with one underscore for each dot of a ".." component. A leading slash is dropped, so "/etc/x"
// becomes "etc/x". A word with an unknown encoding letter stays as plain text, and its slash still
// separates a directory from x.
INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeHeaderNames,
    testing::Values(UnsafeCase{"parent", "../x", "__/x"}, UnsafeCase{"absolute", "/etc/x", "etc/x"},
                    UnsafeCase{"subdirectory", "a/b", "a/b"}, UnsafeCase{"empty", "", "_"},
                    UnsafeCase{"dotdot", "..", "__"}, UnsafeCase{"dot", ".", "_"},
                    UnsafeCase{"encoded_parent",
                               "=?UTF-8?B?" + base64EncodeString("../../x") + "?=", "__/__/x"},
                    UnsafeCase{"encoded_control",
                               "=?UTF-8?B?" + base64EncodeString("a\nb") + "?=", "a_b"},
                    UnsafeCase{"malformed_word", "=?utf-8?X?abc?=/x", "=?utf-8?X?abc?=/x"}),
    [](const testing::TestParamInfo<UnsafeCase>& testCase) { return testCase.param.label; });

TEST(MailBase, LocalCopyOpenReadWriteAndFailures) {
  test::CapturingLog log;
  test::ScratchDir dir;
  auto empty = makeMail<MailFile>(dir.path().string());
  EXPECT_FALSE(empty->openLocal(false));
  EXPECT_FALSE(empty->openLocal(true));
  EXPECT_FALSE(empty->isLocalOpen());
  EXPECT_NE(
      log.fileText().find("Empty fullpath / dirname : " + dir.path().string() + " / filename : "),
      std::string::npos);

  auto file = makeMail<MailFile>(dir.path().string(), "data.bin");
  char buffer[16];
  // Before a successful open, writing reports false and reading reports -1, which keeps an error
  // apart from the 0 that marks the end of the file further down.
  EXPECT_FALSE(file->writeLocal("abc", 3));
  EXPECT_EQ(file->readLocal(buffer, sizeof buffer), -1);
  EXPECT_NE(log.fileText().find("File is not opened"), std::string::npos);
  EXPECT_FALSE(file->openLocal(false));  // reading needs the file
  EXPECT_NE(log.fileText().find("Failed to open file " + file->fullPath() + " for read : "),
            std::string::npos);

  test::writeFileBytes(dir / "data.bin", "old content that is longer");
  ASSERT_TRUE(file->openLocal(true));  // removes the old copy
  EXPECT_TRUE(file->writeLocal("new", 3));
  // No closeLocal comes between the writing and this open, so openLocal has to cope with an item
  // that is still open for writing. The size and the three bytes read show that the write arrived
  // and that none of the 26 old bytes are left.
  ASSERT_TRUE(file->openLocal(false));
  EXPECT_EQ(file->size, 3u);
  EXPECT_EQ(file->readLocal(buffer, sizeof buffer), 3);
  EXPECT_EQ(file->readLocal(buffer, sizeof buffer), 0);
  file->closeLocal();
  EXPECT_EQ(test::readFileBytes(dir / "data.bin"), "new");
}

TEST(MailBase, WritingReplacesALinkInsteadOfFollowingIt) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "outside", "keep");
  fs::create_directory(dir / "file");
  // The copy's own name is a link to a file outside the item's directory; a write that followed it
  // would turn "keep" into "new".
  fs::create_symlink(dir / "outside", dir / "file" / "a.txt");
  auto file = makeMail<MailFile>((dir / "file").string(), "a.txt");
  ASSERT_TRUE(file->openLocal(true));
  EXPECT_TRUE(file->writeLocal("new", 3));
  file->closeLocal();
  EXPECT_EQ(test::readFileBytes(dir / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "file" / "a.txt"));
}

TEST(MailBase, LastReferenceRemovesTheLocalCopyUnlessKept) {
  test::ScratchDir dir;
  for (bool keep : {false, true}) {
    // A new item starts with one reference, held here by hand: addRef gives 2, the first release 1
    // and the second 0. The pointer is not used again after that. The copy is still open for
    // writing when the last reference goes.
    auto* file = new MailFile(dir.path().string(), "copy.txt");
    ASSERT_TRUE(file->openLocal(true));
    file->deleteLocalOnRelease = !keep;
    EXPECT_EQ(file->addRef(), 2);
    EXPECT_EQ(file->release(), 1);
    EXPECT_TRUE(fs::exists(dir / "copy.txt"));
    EXPECT_EQ(file->release(), 0);
    EXPECT_EQ(fs::exists(dir / "copy.txt"), keep);
  }
}

TEST(MailFile, HasChangedFollowsTheWriteTimeToTheNanosecond) {
  test::CapturingLog log;
  test::ScratchDir dir;
  const fs::path path = dir / "watched.txt";
  test::writeFileBytes(path, "content");
  setWriteTime(path, 1700000000, 100);
  auto file = makeMail<MailFile>(dir.path().string(), "watched.txt");
  EXPECT_FALSE(file->hasChanged());  // not downloaded: the disk is not looked at

  // Entering the Downloaded state takes the file's write time as the mark that later checks
  // compare with.
  file->setState(MailState::Downloaded);
  EXPECT_EQ(file->lastWriteTime().tv_sec, 1700000000);
  EXPECT_FALSE(file->hasChanged());
  setWriteTime(path, 1700000000, 101);
  // One nanosecond is enough to count. The call that reports a change also moves the mark to the
  // new time, so the next call reports nothing.
  EXPECT_TRUE(file->hasChanged());
  EXPECT_FALSE(file->hasChanged());

  // While the copy is open the check answers false and leaves the mark alone, so the change made
  // in the meantime is still reported after closeLocal.
  ASSERT_TRUE(file->openLocal(false));
  setWriteTime(path, 1700000005, 0);
  EXPECT_FALSE(file->hasChanged());
  EXPECT_NE(log.fileText().find("Cannot check last update of file watched.txt since the it's open"),
            std::string::npos);
  file->closeLocal();
  EXPECT_TRUE(file->hasChanged());

  // The check asks for a different time, not a later one: going back from 1700000005 to 1600000000
  // counts as a change too.
  setWriteTime(path, 1600000000, 0);
  EXPECT_TRUE(file->hasChanged());
  EXPECT_NE(log.fileText().find("Last update of file watched.txt rewound"), std::string::npos);
  EXPECT_FALSE(file->hasChanged());
}

TEST(MailFile, MessageIdForm) {
  test::ScratchDir dir;
  auto file = makeMail<MailFile>(dir.path().string(), "a.txt");
  file->generateMessageId("user@example.com", "pop.example.com");
  const std::regex form(R"(<\d{8}\.\d{6}\.[A-Za-z0-9]{12}@user\.example\.com\.pop\.example\.com>)");
  EXPECT_TRUE(std::regex_match(file->messageId, form)) << file->messageId;
}

TEST(Eml, TemporaryNameAndDecodedHeaders) {
  test::ScratchDir dir;
  auto mail = makeMail<Eml>(dir.path().string());
  mail->makeTempFileName();
  EXPECT_TRUE(std::regex_match(mail->fileName(), std::regex("[a-z0-9]{10}\\.eml")));
  EXPECT_EQ(mail->fullPath(), (dir / mail->fileName()).string());
  // The charset labels come in upper and in lower case, and the plain text after an encoded word
  // stays as it is, its blank included.
  mail->setSubject("=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= news");
  mail->setFrom("=?utf-8?B?5pel?= <a@example.com>");
  EXPECT_EQ(mail->subject(), "日本語 news");
  EXPECT_EQ(mail->from(), "日 <a@example.com>");
}

TEST(MailFile, RenameSwapsBothWays) {
  test::ScratchDir dir;
  auto file = makeMail<MailFile>(dir.path().string(), "old.txt");
  file->setRenameTarget("新しい.txt");
  EXPECT_EQ(file->newFullPath(), (dir / "新しい.txt").string());
  // The swap exchanges the current name with the rename target and the header form follows, so a
  // second call undoes the first.
  file->swapNames();
  EXPECT_EQ(file->fileName(), "新しい.txt");
  EXPECT_EQ(file->fullPath(), (dir / "新しい.txt").string());
  EXPECT_EQ(file->newFileName(), "old.txt");
  EXPECT_EQ(fileNameFromHeaderForm(file->encodedFileName()), "新しい.txt");
  file->swapNames();
  EXPECT_EQ(file->fileName(), "old.txt");
  EXPECT_EQ(file->encodedFileName(), "old.txt");
  file->clearRenameTarget();
  EXPECT_EQ(file->newFileName(), "");
  EXPECT_EQ(file->newFullPath(), "");
}

}  // namespace
}  // namespace qb
