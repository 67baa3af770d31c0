/*
 * Log messages are sent through the free logging functions, and what arrives in the file, on the
 * console, in the status texts and in the message boxes is compared with what the level and the
 * settings allow. The functions reach whichever Logger currently exists, so a test creates one in
 * a scope of its own before it logs. Tests that replace the file a CapturingLog has open must
 * close the outputs first, because an open file is kept. The last tests cover the choice between
 * English and Japanese. Errno, the language switch and the locale variables are shared by the
 * whole process, so they are set right before use, and the locale test puts its variables back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include "core/Language.h"
#include "core/Logger.h"
#include "support/CapturingLog.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::CapturingLog;

TEST(Logger, LineHasTimeThreadAndLevelPrefix) {
  CapturingLog log(LogLevel::Debug2);
  logMessage(LogLevel::Notice, "Upload file %s", "a.txt");
  // The pattern has to match the file's whole content, so it also proves that one call writes
  // exactly one line and nothing before or after it.
  const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} <\d+> \[NOTICE\] Upload file a\.txt\n)");
  EXPECT_TRUE(std::regex_match(log.fileText(), line)) << log.fileText();
}

// A threshold, the level of one message and the outputs that message must reach. The outputs are
// listed separately because passing the threshold does not by itself show a message to the user.
struct ThresholdCase {
  LogLevel threshold;
  LogLevel level;
  bool lineWritten;
  bool statusShown;
  bool boxShown;
};

class LoggerThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(LoggerThreshold, DecidesLineStatusAndBox) {
  const ThresholdCase& c = GetParam();
  CapturingLog log(c.threshold);
  logMessage(c.level, "message");
  // Only whether something arrived is compared here; the content of each output is checked by
  // other tests.
  EXPECT_EQ(!log.fileText().empty(), c.lineWritten);
  EXPECT_EQ(!log.statusTexts().empty(), c.statusShown);
  EXPECT_EQ(!log.messageBoxes().empty(), c.boxShown);
}

// The threshold itself is included: Warning passes at Warning, while Notice does not. None holds
// back even Critical. An Info message that passes is written but not shown in the status bar,
// Warning is shown there, and Critical opens a box as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerThreshold,
    ::testing::Values(ThresholdCase{LogLevel::None, LogLevel::Critical, false, false, false},
                      ThresholdCase{LogLevel::Warning, LogLevel::Notice, false, false, false},
                      ThresholdCase{LogLevel::Warning, LogLevel::Warning, true, true, false},
                      ThresholdCase{LogLevel::Debug2, LogLevel::Info, true, false, false},
                      ThresholdCase{LogLevel::Debug2, LogLevel::Debug2, true, false, false},
                      ThresholdCase{LogLevel::Info, LogLevel::Critical, true, true, true}),
    [](const ::testing::TestParamInfo<ThresholdCase>& testCase) {
      return std::string(logLevelName(testCase.param.threshold)) + "_" +
             logLevelName(testCase.param.level);
    });

TEST(Logger, StatusTextAndBoxCarryOnlyTheMessage) {
  CapturingLog log(LogLevel::Debug2);
  // The error text is taken from errno at the time of the call, so nothing that could change it
  // may stand between this line and the logging call.
  errno = ENOENT;
  logWithSystemError(LogLevel::Critical, "Cannot open %s", "x");
  ASSERT_EQ(log.statusTexts().size(), 1u);
  EXPECT_EQ(log.statusTexts()[0], "Cannot open x");
  ASSERT_EQ(log.messageBoxes().size(), 1u);
  EXPECT_EQ(log.messageBoxes()[0], "Critical Error: Cannot open x");
  // The system's explanation belongs to the file line only; the two exact comparisons above would
  // fail if it leaked into the status bar or the box.
  EXPECT_NE(log.fileText().find("[CRITICAL] Cannot open x : No such file or directory\n"),
            std::string::npos);
}

TEST(Logger, SystemErrorZeroAppendsSuccessText) {
  CapturingLog log(LogLevel::Debug2);
  // Zero is not treated as "no error to add": the suffix is still written, with the system's text
  // for 0.
  errno = 0;
  logWithSystemError(LogLevel::Error, "done");
  EXPECT_NE(log.fileText().find("[ERROR] done : Success\n"), std::string::npos);
}

TEST(Logger, LongMessageIsCutAndStillEndsTheLine) {
  CapturingLog log(LogLevel::Debug2);
  // Far longer than a line may be, so both ways of logging have to cut it.
  const std::string huge(10000, 'x');
  logMessage(LogLevel::Info, "%s", huge.c_str());
  errno = EACCES;
  logWithSystemError(LogLevel::Info, "%s", huge.c_str());
  const std::string text = log.fileText();
  const size_t firstEnd = text.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  // The position counts from 0, so one more gives the length with the line break: 4095 bytes
  // including prefix and break. The second line, which also has an error text to fit in, must come
  // to the same length, 8190 in total.
  EXPECT_EQ(firstEnd + 1, 4095u);
  EXPECT_EQ(text.size(), 2 * 4095u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Logger, NoDocumentThresholdEnablesInfoAndAbove) {
  CapturingLog log(LogLevel::None);
  // A cleared threshold differs from None: None would refuse Info as well, whereas now Info passes
  // and Debug does not.
  log.logger().clearThreshold();
  EXPECT_FALSE(isLevelEnabled(LogLevel::Debug));
  EXPECT_TRUE(isLevelEnabled(LogLevel::Info));
}

TEST(Logger, WithoutLoggerEverythingIsDropped) {
  // Holds only if every logger made by an earlier test in this process is gone; one that outlived
  // its test would be found here.
  ASSERT_EQ(Logger::instance(), nullptr);
  EXPECT_FALSE(isLevelEnabled(LogLevel::Critical));
  logMessage(LogLevel::Critical, "nobody hears this");
}

TEST(Logger, FileAppendsOrTruncatesAndStaysOpenUntilTurnedOff) {
  test::ScratchDir dir;
  const auto path = dir / "q.log";
  test::writeFileBytes(path, "old\n");
  {
    // The scope ends the logger, and with it its use of the file, before the content is read.
    Logger logger;
    LogSettings settings{false, path.string(), true, LogLevel::Info};
    logger.setThreshold(LogLevel::Info);
    logger.configureOutputs(settings);
    logMessage(LogLevel::Info, "one");
    // A changed FileAppend does not reopen a file that is open.
    settings.fileAppend = false;
    logger.configureOutputs(settings);
    logMessage(LogLevel::Info, "two");
  }
  // All three texts must be there: the old line still first, since appending was on, and "two",
  // since the second configuration neither truncated nor closed the file.
  std::string text = test::readFileBytes(path);
  EXPECT_EQ(text.rfind("old\n", 0), 0u);
  EXPECT_NE(text.find("one"), std::string::npos);
  EXPECT_NE(text.find("two"), std::string::npos);
  {
    Logger logger;
    // A new logger has no open file, so this time the setting counts and the old content is
    // dropped. No threshold is set, yet Info is written.
    logger.configureOutputs({false, path.string(), false, LogLevel::Info});
    logMessage(LogLevel::Info, "fresh");
  }
  text = test::readFileBytes(path);
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_NE(text.find("fresh"), std::string::npos);
}

TEST(Logger, ConsoleIsStandardErrorWithTheFilesBytes) {
  CapturingLog log(LogLevel::Debug2);
  LogSettings settings{true, "unused: the file is open already", false, LogLevel::Debug2};
  // Capturing begins before the console is turned on, so that everything the logger sends there is
  // caught.
  testing::internal::CaptureStderr();
  log.logger().configureOutputs(settings);
  logMessage(LogLevel::Info, "to both");
  errno = ECONNREFUSED;
  logWithSocketError(LogLevel::Error, "connect %d", 7);
  // Console off: the file goes on alone.
  settings.console = false;
  log.logger().configureOutputs(settings);
  logMessage(LogLevel::Info, "file only");
  const std::string console = testing::internal::GetCapturedStderr();
  const std::string file = log.fileText();
  EXPECT_FALSE(log.logger().consoleOpen());
  // This also shows that the console got something; the prefix comparison that follows would hold
  // for an empty text too.
  EXPECT_NE(console.find("[ERROR] connect 7 : Connection refused\n"), std::string::npos) << console;
  // Identical bytes on both outputs while both are open.
  EXPECT_EQ(file.rfind(console, 0), 0u) << file;
  EXPECT_EQ(console.find("file only"), std::string::npos);
  EXPECT_NE(file.find("file only"), std::string::npos);
}

// What a server or a mail sends may hold terminal controls: the console, the
// file and the status bar get them visible, never raw.
TEST(Logger, ControlCharactersAreShownNotSent) {
  CapturingLog log(LogLevel::Debug2);
  testing::internal::CaptureStderr();
  log.logger().configureOutputs(
      {true, "unused: the file is open already", false, LogLevel::Debug2});
  // The literal is split before "2J" because a hex escape takes in every hex digit after it:
  // written in one piece, \x9b2 would be read as a single value too large for a char.
  logMessage(LogLevel::Debug2, "%s",
             "+OK \x1b[2J\x1b]0;owned\x07\rfake line\x7f \xc2\x9b"
             "2J\r\n");
  logMessage(LogLevel::Notice, "Subject %s", "a\tb\nc");
  const std::string console = testing::internal::GetCapturedStderr();
  const std::string shown = "+OK \\x1b[2J\\x1b]0;owned\\x07\\rfake line\\x7f \\u009b2J\n";
  for (const std::string& output : {console, log.fileText()}) {
    EXPECT_NE(output.find(shown), std::string::npos) << output;
    // A tab becomes a blank and an inner line break the two characters \n, so one message cannot
    // pose as two lines.
    EXPECT_NE(output.find("Subject a b\\nc\n"), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    EXPECT_EQ(output.find('\r'), std::string::npos);
  }
  // Only the Notice message counts here; the Debug2 one is written but not shown in the status
  // bar.
  ASSERT_EQ(log.statusTexts().size(), 1u);
  EXPECT_EQ(log.statusTexts()[0], "Subject a b\\nc");
}

// The log file's name may come from a document someone else wrote: it is
// opened only as a plain file of this user, never through a link, and made
// for the user alone.
TEST(Logger, FileIsOnlyTheUsersOwnPlainFile) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "target", "precious\n");
  std::filesystem::create_symlink(dir / "target", dir / "link.log");
  test::writeFileBytes(dir / "foreign.log", "theirs\n");
  // Giving a file to another user takes root, so a run as a normal user tests only the link.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "foreign.log").c_str(), 65534, 65534), 0);
  }
  for (const char* name : {"link.log", "foreign.log"}) {
    if (!root && std::string(name) == "foreign.log") continue;  // needs another owner
    SCOPED_TRACE(name);
    CapturingLog log(LogLevel::Debug2);
    // The capturing log already has a file open, and without closing it the new name would not be
    // tried at all.
    log.logger().closeOutputs();
    log.logger().configureOutputs({false, (dir / name).string(), false, LogLevel::Info});
    EXPECT_FALSE(log.logger().fileOpen());
    ASSERT_EQ(log.messageBoxes().size(), 1u);
    EXPECT_NE(log.messageBoxes()[0].find("is not a plain file of this user"), std::string::npos);
  }
  // Appending was off, so a file opened by mistake would now be empty or hold log lines. The
  // unchanged texts show that the refusal came before any truncation.
  EXPECT_EQ(test::readFileBytes(dir / "target"), "precious\n");
  EXPECT_EQ(test::readFileBytes(dir / "foreign.log"), "theirs\n");
  {
    Logger logger;
    logger.configureOutputs({false, (dir / "new.log").string(), false, LogLevel::Info});
    EXPECT_TRUE(logger.fileOpen());
  }
  struct stat info {};
  ASSERT_EQ(stat((dir / "new.log").c_str(), &info), 0);
  // The mask removes the file type bits and leaves the permissions: reading and writing for the
  // owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Logger, UnopenableFileIsReportedAndLoggingGoesOn) {
  CapturingLog log(LogLevel::Debug2);
  Logger& logger = log.logger();
  // Needed for the same reason as above: an open file would be kept and the bad path never tried.
  logger.closeOutputs();
  logger.configureOutputs({false, "/nonexistent-dir/q.log", false, LogLevel::Info});
  EXPECT_FALSE(logger.fileOpen());
  ASSERT_EQ(log.messageBoxes().size(), 1u);
  // The failure reaches the user as a box with the full path, as no file is open that could record
  // it.
  EXPECT_EQ(log.messageBoxes()[0], "Quillbox: Failed to open log file /nonexistent-dir/q.log");
}

TEST(Logger, LevelNamesRoundTripIgnoringCase) {
  EXPECT_EQ(logLevelFromName("warning"), LogLevel::Warning);
  EXPECT_EQ(logLevelFromName("DEBUG2"), LogLevel::Debug2);
  EXPECT_EQ(logLevelFromName("None"), LogLevel::None);
  // An unknown name gives no level instead of falling back to one, so the caller can tell it from
  // "None", which is a level.
  EXPECT_EQ(logLevelFromName("verbose"), std::nullopt);
  EXPECT_STREQ(logLevelName(LogLevel::Critical), "CRITICAL");
}

TEST(Language, SwitchTakesEffectAtTheNextText) {
  // The switch is read at each call, so a text fetched earlier does not change. The test leaves it
  // on English.
  uiEnglish = false;
  EXPECT_STREQ(bilingual("Yes", "はい"), "はい");
  uiEnglish = true;
  EXPECT_STREQ(bilingual("Yes", "はい"), "Yes");
}

TEST(Language, TheFirstLocaleVariableSetDecides) {
  const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // An empty optional means the variable was not set, which is not the same as set to an empty
  // text. The values are copied because setenv and unsetenv may invalidate what getenv returned.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  const struct {
    const char* values[3];  // LC_ALL, LC_MESSAGES, LANG; null: unset
    bool japanese;
  } cases[] = {
      {{nullptr, nullptr, nullptr}, false},
      {{nullptr, nullptr, "ja_JP.UTF-8"}, true},
      {{nullptr, "ja_JP.eucJP", "en_US.UTF-8"}, true},
      {{nullptr, "C", "ja_JP.UTF-8"}, false},
      {{"C.UTF-8", nullptr, "ja_JP.UTF-8"}, false},
      {{"ja_JP.UTF-8", "en_GB", "en_GB"}, true},
      {{"", "", "ja"}, true},  // an empty variable counts as unset
      {{nullptr, nullptr, "en_US.UTF-8"}, false},
  };
  // LC_ALL is looked at first, then LC_MESSAGES, then LANG, and the search stops at the first that
  // is not empty. With "C.UTF-8", unset and "ja_JP.UTF-8" the first decides, so the answer is no
  // although LANG is Japanese.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.values[0] ? c.values[0] : "-") << " / " << (c.values[1] ? c.values[1] : "-")
                 << " / " << (c.values[2] ? c.values[2] : "-"));
    for (int i = 0; i < 3; ++i) {
      // All three are set or removed for each case, so nothing is carried over from the one
      // before. The 1 lets setenv replace an existing value.
      c.values[i] ? setenv(names[i], c.values[i], 1) : unsetenv(names[i]);
    }
    EXPECT_EQ(localePrefersJapanese(), c.japanese);
  }
  // Reached even when a case fails, since the check in the loop does not end the test; later tests
  // find the environment as it was.
  for (int i = 0; i < 3; ++i) {
    saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace qb
