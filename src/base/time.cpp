#include "base/time.hpp"

#include <cstdio>
#include <ctime>

namespace keyvera::base {

Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

namespace {

CivilTime fromTm(const std::tm& tm, long nanos, long offset) {
  CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.nanosecond = nanos;
  c.weekday = tm.tm_wday;
  c.offsetSeconds = offset;
  return c;
}

void split(TimePoint t, std::time_t& seconds, long& nanos) {
  const auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  seconds = static_cast<std::time_t>(secs.count());
  nanos =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
}

}  // namespace

CivilTime libraryLocal(std::int64_t seconds, long nanos) {
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&whole, &tm);
  return fromTm(tm, nanos, tm.tm_gmtoff);
}

CivilTime toLocal(TimePoint t) {
  std::time_t seconds = 0;
  long nanos = 0;
  split(t, seconds, nanos);
  tzset();
  return libraryLocal(seconds, nanos);
}

CivilTime toUtc(TimePoint t) {
  std::time_t seconds = 0;
  long nanos = 0;
  split(t, seconds, nanos);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fromTm(tm, nanos, 0);
}

std::string formatRFC3339(const CivilTime& t, bool fractions) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month,
                        t.day, t.hour, t.minute, t.second);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (fractions && t.nanosecond != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09ld", t.nanosecond);
    std::string frac(buffer);
    while (frac.back() == '0') {
      frac.pop_back();
    }
    out += frac;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    const long minutes = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 60;
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", t.offsetSeconds < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    out += buffer;
  }
  return out;
}

}  // namespace keyvera::base
