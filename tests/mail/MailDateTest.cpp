/*
 * Checks the conversion between the date text of a mail header and a broken-down local time, and
 * from such a local time to an instant in seconds and nanoseconds. The results depend on the time
 * zone of the process, so a test puts a ScopedTimeZone in place before it calls the code under
 * test. Expected and parsed records are turned into text by shown(), so that a failure prints both
 * in readable form. The zone is process-wide state, and tests that change it must not run at the
 * same time in one process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/Language.h"
#include "mail/MailDate.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

// Sets TZ for the life of the object and restores what was there.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value has to be copied before setenv() runs, because the pointer from getenv() may
    // no longer be valid afterwards.
    if (const char* old = std::getenv("TZ")) {
      saved_ = old;
    }
    setenv("TZ", zone, 1);
    // The C library keeps its own copy of the zone rules; tzset() makes it read the changed
    // variable, here and again in the destructor.
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty string, so the
  // destructor removes the variable in that case.
  std::optional<std::string> saved_;
};

// Sets neither dayOfWeek nor milliseconds; they keep what the construction of SystemTime gives
// them.
SystemTime at(int year, int month, int day, int hour, int minute, int second) {
  SystemTime time;
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint16_t>(month);
  time.day = static_cast<uint16_t>(day);
  time.hour = static_cast<uint16_t>(hour);
  time.minute = static_cast<uint16_t>(minute);
  time.second = static_cast<uint16_t>(second);
  return time;
}

// The date and time fill the first 19 characters for years up to 9999; the weekday and the
// milliseconds follow, so a caller can cut them off.
std::string shown(const SystemTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d w%d ms%d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.dayOfWeek, t.milliseconds);
  return buffer;
}

// Tokyo has a whole-hour offset, Kolkata has a half-hour one, and St. John's lies west of UTC with
// a half hour and summer time, which tests the sign, the minutes and the season.
constexpr const char* tokyo = "Asia/Tokyo";
constexpr const char* kolkata = "Asia/Kolkata";
constexpr const char* stJohns = "America/St_Johns";
constexpr const char* utc = "UTC";

struct FormatCase {
  const char* zone;
  SystemTime local;
  const char* text;
};

TEST(MailDate, FormatsWithTheZoneInEffectAtThatTime) {
  SystemTime wrongWeekday = at(2005, 12, 12, 10, 20, 30);
  // 12 December 2005 was a Monday, so the expected "Mon" proves that the weekday is worked out
  // from the date and this field is ignored.
  wrongWeekday.dayOfWeek = 3;
  // Both St. John's rows use the same clock time, but December gives -0330 and July -0230. The
  // year is written without padding, as the year 5 shows. A date that does not exist, such as
  // month 13, 30 February or the all-zero record, gives an empty string.
  const FormatCase cases[] = {
      {tokyo, at(2005, 12, 12, 10, 20, 30), "Mon, 12 Dec 2005 10:20:30 +0900"},
      {kolkata, at(2005, 12, 12, 10, 20, 30), "Mon, 12 Dec 2005 10:20:30 +0530"},
      {stJohns, at(2005, 12, 12, 10, 20, 30), "Mon, 12 Dec 2005 10:20:30 -0330"},
      {stJohns, at(2005, 7, 12, 10, 20, 30), "Tue, 12 Jul 2005 10:20:30 -0230"},
      {utc, at(2024, 2, 29, 0, 0, 0), "Thu, 29 Feb 2024 00:00:00 +0000"},
      {utc, at(5, 1, 2, 3, 4, 5), "Sun, 02 Jan 5 03:04:05 +0000"},
      {tokyo, wrongWeekday, "Mon, 12 Dec 2005 10:20:30 +0900"},
      {utc, at(2005, 13, 1, 0, 0, 0), ""},
      {utc, at(2005, 2, 30, 0, 0, 0), ""},
      {utc, SystemTime{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + shown(c.local));
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(formatMailDate(c.local), c.text);
  }
}

struct ParseCase {
  const char* zone;
  const char* text;
  SystemTime local;
};

TEST(MailDate, ParsesIntoLocalTime) {
  // The offset in the text is subtracted and that of the machine's zone added: 10:20:30 +0900 is
  // 01:20:30 in UTC, and 10:20:30 PDT is 17:20:30 UTC, which is 02:20:30 the next day in Tokyo.
  // Two-digit years up to 49 fall in this century and 99 in the last; the three-digit 105 counts
  // from 1900 and gives 2005. An unknown zone name such as CEST is read as +0000. Midnight of 1
  // January 1970 at +0100 is still in 1969 by UTC, so its fields stay unconverted.
  const ParseCase cases[] = {
      {tokyo, "Mon, 12 Dec 2005 10:20:30 +0900", at(2005, 12, 12, 10, 20, 30)},
      {utc, "Mon, 12 Dec 2005 10:20:30 +0900", at(2005, 12, 12, 1, 20, 30)},
      {utc, "12 Dec 2005 10:20:30 +0900", at(2005, 12, 12, 1, 20, 30)},
      {utc, "Mon, 12 Dec 2005 10:20:30 +0530", at(2005, 12, 12, 4, 50, 30)},
      {utc, "Mon, 12 Dec 2005 10:20:30 -0330", at(2005, 12, 12, 13, 50, 30)},
      {kolkata, "Mon, 12 Dec 2005 10:20:30 +0000", at(2005, 12, 12, 15, 50, 30)},
      {stJohns, "Mon, 12 Dec 2005 10:20:30 +0000", at(2005, 12, 12, 6, 50, 30)},
      {stJohns, "Tue, 12 Jul 2005 10:20:30 +0000", at(2005, 7, 12, 7, 50, 30)},
      {utc, "Mon, 01 Jan 2007 05:00:00 +0900", at(2006, 12, 31, 20, 0, 0)},
      {utc, "Thu, 29 Feb 2024 23:59:59 -0000 (UTC)", at(2024, 2, 29, 23, 59, 59)},
      {utc, "  12   DEC 2005  10: 20: 30   +0900", at(2005, 12, 12, 1, 20, 30)},
      {utc, "12 december 2005 10:20:30 +0900", at(2005, 12, 12, 1, 20, 30)},
      // Before 1970 the text's own fields are kept.
      {tokyo, "Wed, 31 Dec 1969 23:00:00 +0000", at(1969, 12, 31, 23, 0, 0)},
      {utc, "01 Jan 1970 00:00:00 +0100", at(1970, 1, 1, 0, 0, 0)},
      // The obsolete forms of RFC 5322 section 4.3.
      {utc, "Fri, 18 Dec 2026 10:20:30 GMT", at(2026, 12, 18, 10, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 UT", at(2026, 12, 18, 10, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 est", at(2026, 12, 18, 15, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 EDT", at(2026, 12, 18, 14, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 CST", at(2026, 12, 18, 16, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 CDT", at(2026, 12, 18, 15, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 MST", at(2026, 12, 18, 17, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 MDT", at(2026, 12, 18, 16, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20:30 PST", at(2026, 12, 18, 18, 20, 30)},
      {tokyo, "Fri, 18 Dec 2026 10:20:30 PDT", at(2026, 12, 19, 2, 20, 30)},
      {tokyo, "Fri, 18 Dec 2026 10:20:30 Z", at(2026, 12, 18, 19, 20, 30)},
      {tokyo, "Fri, 18 Dec 2026 10:20:30 CEST", at(2026, 12, 18, 19, 20, 30)},
      {utc, "Fri,18 Dec 2026 10:20:30 +0900", at(2026, 12, 18, 1, 20, 30)},
      {utc, "Fri , 18 Dec 2026 10:20:30 +0900", at(2026, 12, 18, 1, 20, 30)},
      {utc, "Fri 18 Dec 2026 10:20:30 +0900", at(2026, 12, 18, 1, 20, 30)},
      {utc, "Fri, 18 Dec 2026 10:20 +0900", at(2026, 12, 18, 1, 20, 0)},
      {tokyo, "12 Dec 05 10:20:30 +0900", at(2005, 12, 12, 10, 20, 30)},
      {tokyo, "12 Dec 49 10:20:30 +0900", at(2049, 12, 12, 10, 20, 30)},
      {tokyo, "12 Dec 99 10:20:30 +0900", at(1999, 12, 12, 10, 20, 30)},
      {tokyo, "12 Dec 105 10:20:30 +0900", at(2005, 12, 12, 10, 20, 30)},
      {utc, "(sent) Fri, 18 (day) Dec 2026 10 : 20 (min) : 30 (zone) +0100",
       at(2026, 12, 18, 9, 20, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    ScopedTimeZone zone(c.zone);
    // The text from shown() includes the weekday, so the parser must leave dayOfWeek as at() does,
    // even when the header names a day.
    EXPECT_EQ(shown(parseMailDate(c.text)), shown(c.local));
  }
}

TEST(MailDate, UnreadableDatesLeaveTheRecordZero) {
  uiEnglish = true;
  struct Case {
    const char* text;
    const char* logged;
  };
  // A text that does not fit the pattern or has a field out of range is logged as information,
  // whereas a wrong month name gives a warning that quotes the whole date. The logged column holds
  // the part of the message to look for.
  const Case cases[] = {
      {"Mon, 12 Dec 2005 10:20:30", "[INFO] Invalid date format : "},
      {"Mon, 12 Dec 2005 10:20:30 +", "[INFO] Invalid date format : "},
      {"Mon, 12 Dec 2005 10:20: +0900", "[INFO] Invalid date format : "},
      {"Mon, 12 Dec 2005 10 +0900", "[INFO] Invalid date format : "},
      {"Mon, 12 Dec 2005 10:20:30 (GMT", "[INFO] Invalid date format : "},
      {"Mon, 123 Dec 2005 10:20:30 +0900", "[INFO] Invalid date format : "},
      {"", "[INFO] Invalid date format : "},
      {"garbage", "[INFO] Invalid date format : "},
      {"12 Dec 2005 10:20:30 +99999999999", "[INFO] Invalid date format : "},
      {"31 Feb 2005 10:20:30 +0900", "[INFO] Invalid date format : "},
      {"12 Dec 2005 24:00:00 +0900", "[INFO] Invalid date format : "},
      {"12 Dec 70000 10:20:30 +0900", "[INFO] Invalid date format : "},
      {"-5 Dec 2005 10:20:30 +0900", "[INFO] Invalid date format : "},
      {"Mon, 12 Foo 2005 10:20:30 +0900",
       "[WARNING] Date Mon, 12 Foo 2005 10:20:30 +0900 includes invalid month name Foo"},
      {"12 De 2005 10:20:30 +0900", "[WARNING] Date 12 De 2005 10:20:30 +0900 includes invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedTimeZone zone(tokyo);
    // Created inside the loop, so the message found must come from this row and not from an
    // earlier one.
    test::CapturingLog log;
    EXPECT_TRUE(parseMailDate(c.text).isZero());
    EXPECT_NE(log.fileText().find(c.logged), std::string::npos) << log.fileText();
  }
}

TEST(MailDate, ExtremeZonesStayInRange) {
  ScopedTimeZone zone(utc);
  // The first two offsets are the limits of a 32-bit signed integer, and the third would push the
  // last second of the year 9999 into the next year. The exact result is left open, but a month
  // from 1 to 12 rules out the zero record.
  for (const char* text : {"12 Dec 2005 10:20:30 +2147483647", "12 Dec 2005 10:20:30 -2147483648",
                           "31 Dec 9999 23:59:59 -9999"}) {
    SCOPED_TRACE(text);
    const SystemTime time = parseMailDate(text);
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
  }
}

TEST(MailDate, FormattedDatesReadBackUnchanged) {
  const SystemTime times[] = {at(2005, 12, 12, 10, 20, 30), at(2023, 7, 1, 23, 59, 59),
                              at(2000, 1, 1, 0, 0, 0)};
  for (const char* zoneName : {tokyo, kolkata, stJohns, utc}) {
    ScopedTimeZone zone(zoneName);
    for (const auto& time : times) {
      SCOPED_TRACE(std::string(zoneName) + " " + shown(time));
      // Both directions run in the same zone, so the offset written by the formatter is undone by
      // the parser.
      EXPECT_EQ(shown(parseMailDate(formatMailDate(time))), shown(time));
    }
  }
}

// The last-write time a downloaded or extracted file gets: the instant of
// the stored local time, milliseconds kept, in the zone of the machine.
TEST(MailDate, LocalTimesGiveTheirInstant) {
  struct InstantCase {
    const char* zone;
    SystemTime local;
    time_t seconds;
  };
  SystemTime withMilliseconds = at(2005, 12, 12, 10, 20, 30);
  withMilliseconds.milliseconds = 250;
  // The Tokyo time is 01:20:30 UTC, which is 4830 seconds into day 13129 after the epoch: 13129 *
  // 86400 + 4830 = 1134350430.
  const InstantCase cases[] = {
      {utc, at(1970, 1, 1, 0, 0, 1), 1},
      {tokyo, withMilliseconds, 1134350430},
      {stJohns, at(2005, 7, 12, 10, 20, 30), 1121172630},  // summer time in effect
  };
  for (const InstantCase& c : cases) {
    ScopedTimeZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + shown(c.local));
    timespec instant{};
    ASSERT_TRUE(instantOfLocalTime(c.local, instant));
    EXPECT_EQ(instant.tv_sec, c.seconds);
    EXPECT_EQ(instant.tv_nsec, c.local.milliseconds * 1000000L);
    // The comparison stops before the weekday, which localSystemTime() may fill in while at() does
    // not.
    EXPECT_EQ(shown(localSystemTime(instant)).substr(0, 19), shown(c.local).substr(0, 19));
  }
  // The 7 is a marker: a failed conversion must not write to the caller's seconds.
  timespec untouched{7, 8};
  EXPECT_FALSE(instantOfLocalTime(SystemTime{}, untouched));
  EXPECT_EQ(untouched.tv_sec, 7);
}

}  // namespace
}  // namespace qb
