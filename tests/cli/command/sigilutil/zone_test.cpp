#include <gtest/gtest.h>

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

}  // namespace
}  // namespace keyvera::cli::command::sigilutil
