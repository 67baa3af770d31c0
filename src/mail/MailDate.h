// Local calendar times of the mail items and RFC 822 dates.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qb {

// A calendar time in local time, field for field as the Windows SYSTEMTIME
// record the mail items carry. All zero means "no date".
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1-12
  uint16_t dayOfWeek = 0;  // 0-6, Sunday first
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;

  bool isZero() const { return year == 0 && month == 0 && day == 0; }
  auto operator<=>(const SystemTime&) const = default;
};

// The local time of an instant (seconds and nanoseconds since 1970, UTC).
SystemTime localSystemTime(const timespec& instant);
// The local time now, with milliseconds.
SystemTime currentLocalTime();
// The instant of a local time, the reverse of localSystemTime (for a file's
// last-write time). False for the zero record and for a time mktime cannot place.
bool instantOfLocalTime(const SystemTime& local, timespec& instant);

// The RFC 822 date text of a local time, e.g. "Mon, 12 Dec 2005 10:20:30 +0900".
// The zone is the local offset in effect at that time; the day name follows
// from the date. A record that is no calendar date gives the empty text.
std::string formatMailDate(const SystemTime& local);

// Reads an RFC 5322 date, with the obsolete forms of its section 4.3 (named
// zones, military and unknown zone names as -0000, two- and three-digit
// years, no blank after the day name's comma, no seconds, comments), and
// gives it in local time, without day of week and milliseconds. The day name
// may be left out; anything after the zone is ignored. An unreadable text
// gives the zero record (and is logged); an instant before 1970 keeps the
// text's own fields.
SystemTime parseMailDate(std::string_view text);

}  // namespace qb
