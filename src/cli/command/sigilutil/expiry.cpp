#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "base/time.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"

namespace keyvera::cli::command::sigilutil {

namespace {

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The date of "2-January-2006T23:59" read from `text`; none when it does not read or names a day
// the month does not have.
std::optional<std::chrono::year_month_day> readDate(std::string_view text) {
  std::size_t i = 0;
  unsigned day = 0;
  while (i < text.size() && i < 2 && isDigit(text[i])) {
    day = day * 10 + static_cast<unsigned>(text[i] - '0');
    ++i;
  }
  if (i == 0 || i >= text.size() || text[i] != '-') {
    return std::nullopt;
  }
  text.remove_prefix(i + 1);

  unsigned month = 0;
  for (std::size_t m = 0; m < base::kMonthNames.size(); ++m) {
    const std::string_view name = base::kMonthNames[m];
    if (text.size() >= name.size() && base::equalFold(text.substr(0, name.size()), name)) {
      month = static_cast<unsigned>(m) + 1;
      text.remove_prefix(name.size());
      break;
    }
  }
  if (month == 0 || text.empty() || text.front() != '-') {
    return std::nullopt;
  }
  text.remove_prefix(1);

  if (text.size() < 4 || !isDigit(text[0]) || !isDigit(text[1]) || !isDigit(text[2]) ||
      !isDigit(text[3])) {
    return std::nullopt;
  }
  const int year =
      (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  text.remove_prefix(4);
  if (text != "T23:59") {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!date.ok()) {
    return std::nullopt;
  }
  return date;
}

}  // namespace

api::types::TimeStamp ParseExpireOn(const std::string& expireOn, const base::Clock& now) {
  const std::optional<std::chrono::year_month_day> date = readDate(expireOn + "T23:59");
  if (!date) {
    throw base::Error(base::sprintf(
        "incorrectly formatted expire on: %s, refer command help for exact time format", expireOn));
  }
  const std::chrono::sys_seconds expiry =
      std::chrono::sys_days(*date) + std::chrono::hours(23) + std::chrono::minutes(59);
  // Today begins at 00:00 UTC, so the whole of today's UTC date is still accepted.
  const std::chrono::sys_days today = std::chrono::floor<std::chrono::days>(now());
  if (expiry < today) {
    throw base::Error("expire on cannot be before today");
  }
  return api::types::TimeStamp::fromUnix(expiry.time_since_epoch().count());
}

std::string FormatLocalMinute(const api::types::TimeStamp& instant) {
  const base::CivilTime t = base::toLocal(instant.timePoint());
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  return base::sprintf("%s, %s %d, %04d %02d:%02d %s",
                       base::kDayNames[static_cast<std::size_t>(t.weekday)].substr(0, 3),
                       base::kMonthNames[static_cast<std::size_t>(t.month - 1)].substr(0, 3), t.day,
                       t.year, hour12, t.minute, t.hour < 12 ? "AM" : "PM");
}

}  // namespace keyvera::cli::command::sigilutil
