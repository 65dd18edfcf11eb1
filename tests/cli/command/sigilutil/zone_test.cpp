#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/command/sigilutil/zone.hpp"

namespace keyvera::cli::command::sigilutil {
namespace {

base::CivilTime reading(int year, int month, int day, int hour, int minute, int weekday) {
  base::CivilTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = 59;  // never shown
  t.weekday = weekday;
  return t;
}

TEST(DisplayMinuteTest, ShowsTheReadingToTheMinuteInEnglish) {
  struct Case {
    base::CivilTime t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {reading(2021, 2, 5, 10, 30, 5), "Fri, Feb 5, 2021 10:30 AM"},
      {reading(2021, 12, 25, 0, 5, 6), "Sat, Dec 25, 2021 12:05 AM"},
      {reading(2021, 7, 10, 12, 0, 6), "Sat, Jul 10, 2021 12:00 PM"},
      {reading(2021, 5, 31, 23, 59, 1), "Mon, May 31, 2021 11:59 PM"},
      {reading(2021, 9, 9, 11, 9, 4), "Thu, Sep 9, 2021 11:09 AM"},
      {reading(2021, 9, 9, 13, 1, 4), "Thu, Sep 9, 2021 01:01 PM"},
      {reading(1000, 1, 1, 1, 0, 0), "Sun, Jan 1, 1000 01:00 AM"},
      {reading(9999, 11, 30, 22, 0, 2), "Tue, Nov 30, 9999 10:00 PM"},
      // Years of other lengths keep at least four digits.
      {reading(999, 3, 4, 9, 7, 3), "Wed, Mar 4, 0999 09:07 AM"},
      {reading(10000, 3, 4, 21, 7, 3), "Wed, Mar 4, 10000 09:07 PM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayMinute(c.t), c.want);
    std::string appended = "x";
    AppendDisplayMinute(appended, c.t);
    EXPECT_EQ(appended, "x" + c.want);
  }
}

std::string text(const base::CivilTime& c) {
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%09ld wd%d %+ld", c.year, c.month,
                c.day, c.hour, c.minute, c.second, c.nanosecond, c.weekday, c.offsetSeconds);
  return out;
}

// Whatever TZ holds, a zone made under it reads instants as the C library does: from its copy of
// the zone file's table, and from the C library itself for a rule text, a missing file, UTC and
// instants outside the table.
TEST(LocalZoneTest, ReadsInstantsAsTheCLibraryDoes) {
  std::optional<std::string> old;
  if (const char* value = std::getenv("TZ")) {
    old = value;
  }
  const std::vector<std::optional<std::string>> zones = {
      "America/Los_Angeles",
      ":America/New_York",
      "/usr/share/zoneinfo/Asia/Kolkata",
      "Australia/Lord_Howe",
      "Europe/Dublin",
      "UTC",
      "",
      std::nullopt,
      "XYZ3ABC,M3.2.0,M11.1.0",  // a rule text: no such file
      "No/Such_Zone",
  };
  const std::vector<std::int64_t> instants = {
      -2208988800,                          // 1900, before most tables
      0,           1612535400, 1625927400,  // 2021-02-05 14:30 and 2021-07-10 14:30 UTC
      1636264800,                           // 2021-11-07 06:00 UTC, the hour Los Angeles turns back
      1636268399,  1636268400, 1647165600,  // around the changes of 2021 and 2022
      2147483647,  4102444800,              // 2038, and 2100 after every table
  };
  for (const auto& tz : zones) {
    if (tz) {
      ::setenv("TZ", tz->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    const std::shared_ptr<const Zone> zone = LocalZone();
    for (const std::int64_t seconds : instants) {
      for (const long nanos : {0L, 999999999L}) {
        const base::TimePoint t{std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)};
        EXPECT_EQ(text(zone->ToLocal(t)), text(base::libraryLocal(seconds, nanos)))
            << tz.value_or("(unset)") << " at " << seconds;
      }
    }
  }
  if (old) {
    ::setenv("TZ", old->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace keyvera::cli::command::sigilutil
