#include "mail/MailDate.h"

#include <strings.h>

#include <cctype>
#include <climits>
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

// Reads a text the way sscanf reads "%s" and "%d": both skip leading white
// space, a word runs up to the next white space, and a literal character must
// follow at once. A number beyond the range of int does not match.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool word(std::string& out) {
    skipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && !isSpace(text_[pos_])) {
      ++pos_;
    }
    out.assign(text_.substr(start, pos_ - start));
    return pos_ > start;
  }

  bool number(long& out) {
    skipSpace();
    size_t at = pos_;
    bool negative = false;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
      negative = text_[at] == '-';
      ++at;
    }
    const size_t digits = at;
    long long value = 0;
    while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') {
      value = value * 10 + (text_[at] - '0');
      if (value > static_cast<long long>(INT_MAX) + 1) {
        return false;
      }
      ++at;
    }
    if (at == digits) {
      return false;
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
      return false;
    }
    out = static_cast<long>(value);
    pos_ = at;
    return true;
  }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

 private:
  static bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) {
      ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

struct DateFields {
  std::string monthWord;
  long day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
};

// "%d %s %d %d:%d:%d %d" after an optional day name.
bool scanDate(DateScanner scanner, bool withDayName, DateFields& fields) {
  std::string dayName;
  return (!withDayName || scanner.word(dayName)) && scanner.number(fields.day) &&
         scanner.word(fields.monthWord) && scanner.number(fields.year) &&
         scanner.number(fields.hour) && scanner.literal(':') && scanner.number(fields.minute) &&
         scanner.literal(':') && scanner.number(fields.second) && scanner.number(fields.zone);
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
  if (!scanDate(DateScanner(text), true, fields) && !scanDate(DateScanner(text), false, fields)) {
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

  const long long zone = fields.zone;
  const long long absolute = zone < 0 ? -zone : zone;
  const long long offsetMinutes = (zone < 0 ? -1 : 1) * (absolute / 100 * 60 + absolute % 100);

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
