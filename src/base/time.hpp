#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace keyvera::base {

using TimePoint = std::chrono::system_clock::time_point;
// Where a behaviour depends on "now", it takes a Clock so tests can fix it.
using Clock = std::function<TimePoint()>;
Clock systemClock();

// English names, never taken from the locale.
inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 7> kDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A moment broken down in a zone, with the zone's offset east of UTC.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  long nanosecond = 0;
  int weekday = 4;  // 0 = Sunday
  long offsetSeconds = 0;
};

// Days from 1970-01-01 to a proleptic Gregorian date, and back (H. Hinnant's algorithms).
inline std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

inline CivilDate civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

// The reading whose wall clock stands `localSeconds` after 1970-01-01 00:00:00, in a zone that is
// `offset` seconds east of UTC.
inline CivilTime civilOf(std::int64_t localSeconds, long nanos, long offset) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t days = localSeconds / kSecondsPerDay;
  if (localSeconds % kSecondsPerDay < 0) {
    --days;
  }
  const std::int64_t inDay = localSeconds - days * kSecondsPerDay;
  const CivilDate d = civilFromDays(days);
  CivilTime c;
  c.year = static_cast<int>(d.year);
  c.month = static_cast<int>(d.month);
  c.day = static_cast<int>(d.day);
  c.hour = static_cast<int>(inDay / 3600);
  c.minute = static_cast<int>(inDay / 60 % 60);
  c.second = static_cast<int>(inDay % 60);
  c.nanosecond = nanos;
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.offsetSeconds = offset;
  return c;
}

// In the machine's local zone (honours TZ).
CivilTime toLocal(TimePoint t);
// The C library's reading of `seconds` after the epoch in the local zone, as its rules stand
// (TZ is looked at only by the first conversion of the process, or after tzset).
CivilTime libraryLocal(std::int64_t seconds, long nanos);
CivilTime toUtc(TimePoint t);

// RFC 3339: 2006-01-02T15:04:05+07:00, "Z" for a zero offset. With `fractions`, the nanoseconds
// follow the seconds with trailing zeros removed (Go's RFC3339Nano).
std::string formatRFC3339(const CivilTime& t, bool fractions = false);

}  // namespace keyvera::base
