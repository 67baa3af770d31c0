#include "mail/MailDate.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "core/Logger.h"
#include "core/Texts.h"

namespace qb {
namespace {

constexpr const char* monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* dayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Second 60 is a leap second, which RFC 5322 allows.
bool isCalendarTime(long year, long month, long day, long hour, long minute, long second) {
  return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= daysInMonth(static_cast<int>(year), static_cast<int>(month)) && hour >= 0 &&
         hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

tm brokenDown(long year, long month, long day, long hour, long minute, long second) {
  tm fields{};
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = static_cast<int>(month - 1);
  fields.tm_mday = static_cast<int>(day);
  fields.tm_hour = static_cast<int>(hour);
  fields.tm_min = static_cast<int>(minute);
  fields.tm_sec = static_cast<int>(second);
  return fields;
}

SystemTime fromBrokenDown(const tm& fields) {
  SystemTime time;
  time.year = static_cast<uint16_t>(fields.tm_year + 1900);
  time.month = static_cast<uint16_t>(fields.tm_mon + 1);
  time.dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  time.day = static_cast<uint16_t>(fields.tm_mday);
  time.hour = static_cast<uint16_t>(fields.tm_hour);
  time.minute = static_cast<uint16_t>(fields.tm_min);
  time.second = static_cast<uint16_t>(fields.tm_sec);
  return time;
}

// Minutes east of UTC in effect at a local time; the offset now when the
// time cannot be placed.
long localOffsetMinutes(const SystemTime& local) {
  tm fields =
      brokenDown(local.year, local.month, local.day, local.hour, local.minute, local.second);
  fields.tm_isdst = -1;
  fields.tm_wday = -1;
  mktime(&fields);
  if (fields.tm_wday < 0) {
    const time_t now = time(nullptr);
    localtime_r(&now, &fields);
  }
  return fields.tm_gmtoff / 60;
}

// Walks an RFC 5322 date-time, the obsolete forms of its section 4.3
// included: folding white space and comments may stand between any two
// tokens.
class DateCursor {
 public:
  explicit DateCursor(std::string_view text) : text_(text) {}

  void skipSpaceAndComments() {
    int depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '(') {
        ++depth;
      } else if (c == ')' && depth > 0) {
        --depth;
      } else if (depth == 0 && !isSpace(c)) {
        return;
      } else if (c == '\\' && depth > 0 && pos_ + 1 < text_.size()) {
        ++pos_;
      }
      ++pos_;
    }
  }

  bool atLetter() const { return pos_ < text_.size() && isLetter(text_[pos_]); }

  bool letters(std::string& out) {
    skipSpaceAndComments();
    const size_t start = pos_;
    while (pos_ < text_.size() && isLetter(text_[pos_])) {
      ++pos_;
    }
    out.assign(text_.substr(start, pos_ - start));
    return pos_ > start;
  }

  // A run of at most `maxDigits` digits (a longer run does not match).
  bool digits(long& out, int maxDigits, int* count = nullptr) {
    skipSpaceAndComments();
    long value = 0;
    int n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (++n > maxDigits) {
        return false;
      }
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (count != nullptr) {
      *count = n;
    }
    out = value;
    return n > 0;
  }

  bool literal(char c) {
    skipSpaceAndComments();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

 private:
  static bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
  static bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

  std::string_view text_;
  size_t pos_ = 0;
};

struct DateFields {
  std::string monthWord;
  long day = 0, year = 0, hour = 0, minute = 0, second = 0;
  long zoneMinutes = 0;  // east of UTC
};

// The named zones of RFC 5322 section 4.3, in minutes east of UTC. Military
// letters and any other name are taken as -0000 (no known offset), as that
// section asks.
long namedZoneMinutes(const std::string& name) {
  struct Zone {
    const char* name;
    int hours;
  };
  static constexpr Zone zones[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
                                   {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const Zone& zone : zones) {
    if (strcasecmp(name.c_str(), zone.name) == 0) {
      return zone.hours * 60L;
    }
  }
  return 0;
}

// [day-name [","]] day month year hour ":" minute [":" second] zone; anything
// after the zone is ignored.
bool scanDate(std::string_view text, DateFields& fields) {
  DateCursor cursor(text);
  cursor.skipSpaceAndComments();
  if (cursor.atLetter()) {
    std::string dayName;
    cursor.letters(dayName);
    cursor.literal(',');
  }
  int yearDigits = 0;
  if (!cursor.digits(fields.day, 2) || !cursor.letters(fields.monthWord) ||
      !cursor.digits(fields.year, 9, &yearDigits) || !cursor.digits(fields.hour, 2) ||
      !cursor.literal(':') || !cursor.digits(fields.minute, 2)) {
    return false;
  }
  fields.second = 0;
  if (cursor.literal(':') && !cursor.digits(fields.second, 2)) {
    return false;
  }
  // Two-digit years 00-49 are 2000-2049, 50-99 and three-digit years 1900 on.
  if (yearDigits == 2) {
    fields.year += fields.year < 50 ? 2000 : 1900;
  } else if (yearDigits == 3) {
    fields.year += 1900;
  }

  std::string zoneName;
  if (cursor.letters(zoneName)) {
    fields.zoneMinutes = namedZoneMinutes(zoneName);
    return true;
  }
  const bool negative = cursor.literal('-');
  if (!negative) {
    cursor.literal('+');
  }
  // As "%d" reads it: any number that fits an int, in the form hhmm.
  long zone = 0;
  if (!cursor.digits(zone, 10) || zone > (negative ? 2147483648L : 2147483647L)) {
    return false;
  }
  fields.zoneMinutes = (negative ? -1 : 1) * (zone / 100 * 60 + zone % 100);
  return true;
}

// 1-12, or 0 when the first three letters name no month.
int monthOfWord(const std::string& word) {
  if (word.size() < 3) {
    return 0;
  }
  for (int month = 12; month >= 1; --month) {
    if (strncasecmp(word.c_str(), monthNames[month - 1], 3) == 0) {
      return month;
    }
  }
  return 0;
}

}  // namespace

SystemTime localSystemTime(const timespec& instant) {
  tm fields{};
  if (localtime_r(&instant.tv_sec, &fields) == nullptr) {
    return {};
  }
  SystemTime time = fromBrokenDown(fields);
  time.milliseconds = static_cast<uint16_t>(instant.tv_nsec / 1000000);
  return time;
}

SystemTime currentLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return localSystemTime(now);
}

bool instantOfLocalTime(const SystemTime& local, timespec& instant) {
  if (local.isZero()) {
    return false;
  }
  tm fields =
      brokenDown(local.year, local.month, local.day, local.hour, local.minute, local.second);
  fields.tm_isdst = -1;
  const time_t seconds = mktime(&fields);
  if (seconds == static_cast<time_t>(-1)) {
    return false;
  }
  instant.tv_sec = seconds;
  instant.tv_nsec = static_cast<long>(local.milliseconds) * 1000000;
  return true;
}

std::string formatMailDate(const SystemTime& local) {
  if (!isCalendarTime(local.year, local.month, local.day, local.hour, local.minute, local.second)) {
    return {};
  }
  // The day name follows from the date: a record filled by parseMailDate
  // carries no day of week.
  tm utc = brokenDown(local.year, local.month, local.day, 0, 0, 0);
  timegm(&utc);

  const long offset = localOffsetMinutes(local);
  const long absolute = offset < 0 ? -offset : offset;
  char buffer[64];
  const int length = std::snprintf(
      buffer, sizeof buffer, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", dayNames[utc.tm_wday],
      local.day, monthNames[local.month - 1], local.year, local.hour, local.minute, local.second,
      offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

SystemTime parseMailDate(std::string_view text) {
  const std::string copy(text);
  DateFields fields;
  if (!scanDate(text, fields)) {
    logText(LogLevel::Info, textOf(Text::InvalidDateFormat), copy.c_str());
    return {};
  }
  const int month = monthOfWord(fields.monthWord);
  if (month == 0) {
    logText(LogLevel::Warning, textOf(Text::DateIncludesInvalidMonthName), copy.c_str(),
            fields.monthWord.c_str());
    return {};
  }
  // Out-of-range fields would give an impossible date (or wrap in the record).
  if (!isCalendarTime(fields.year, month, fields.day, fields.hour, fields.minute, fields.second)) {
    logText(LogLevel::Info, textOf(Text::InvalidDateFormat), copy.c_str());
    return {};
  }

  const long long offsetMinutes = fields.zoneMinutes;
  tm stated = brokenDown(fields.year, month, fields.day, fields.hour, fields.minute, fields.second);
  const long long asUtc = static_cast<long long>(timegm(&stated));
  const long long instant = asUtc - offsetMinutes * 60;

  SystemTime result;
  tm local{};
  const auto instantTime = static_cast<time_t>(instant);
  if (instant < 0 || localtime_r(&instantTime, &local) == nullptr) {
    logText(LogLevel::Info, textOf(Text::FailedToConvertTimeToLocalTime));
    result.year = static_cast<uint16_t>(fields.year);
    result.month = static_cast<uint16_t>(month);
    result.day = static_cast<uint16_t>(fields.day);
    result.hour = static_cast<uint16_t>(fields.hour);
    result.minute = static_cast<uint16_t>(fields.minute);
    result.second = static_cast<uint16_t>(fields.second);
  } else {
    result = fromBrokenDown(local);
    result.dayOfWeek = 0;
  }
  logMessage(LogLevel::Debug2, "Date %s converted into %d/%d/%d %02d:%02d:%02d", copy.c_str(),
             result.year, result.month, result.day, result.hour, result.minute, result.second);
  return result;
}

}  // namespace qb
