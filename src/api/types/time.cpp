#include "api/types/time.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace keyvera::api::types {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kLocalLayout = "2006-01-02T15:04:05";

bool isLeap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The year as the layout element "2006" writes it: at least four digits, a minus for BC years.
void appendYear(std::string& out, std::int64_t year) {
  char buffer[32];
  if (year < 0) {
    std::snprintf(buffer, sizeof buffer, "-%04lld", static_cast<long long>(-year));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  }
  out += buffer;
}

void appendDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

void appendTwo(std::string& out, char separator, int value) {
  out += separator;
  appendDigits(out, value);
}

// Reads a time text element by element against a layout and reports failures in the date
// parser's words: which part of the text could not be read as which element of the layout.
class Reader {
 public:
  Reader(std::string_view value, std::string_view layout)
      : value_(value), layout_(layout), rest_(value) {}

  [[noreturn]] void cannotParse(std::string_view element) const {
    throw base::Error("parsing time " + base::quote(value_) + " as " + base::quote(layout_) +
                      ": cannot parse " + base::quote(rest_) + " as " + base::quote(element));
  }
  [[noreturn]] void fail(std::string_view message) const {
    throw base::Error("parsing time " + base::quote(value_) + std::string(message));
  }

  int number(std::size_t width, std::string_view element) {
    if (rest_.size() < width) {
      cannotParse(element);
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') {
        cannotParse(element);
      }
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(width);
    return value;
  }

  void literal(char expected) {
    if (rest_.empty() || rest_.front() != expected) {
      cannotParse(std::string_view(&expected, 1));
    }
    rest_.remove_prefix(1);
  }

  std::string_view& rest() { return rest_; }

  void finish() const {
    if (!rest_.empty()) {
      fail(": extra text: " + base::quote(rest_));
    }
  }

 private:
  std::string_view value_;
  std::string_view layout_;
  std::string_view rest_;
};

struct Reading {
  int year, month, day, hour, minute, second;
};

// Date and clock of the layout 2006-01-02T15:04:05, each number in its fixed width.
Reading readDateTime(Reader& in) {
  Reading r{};
  r.year = in.number(4, "2006");
  in.literal('-');
  r.month = in.number(2, "01");
  if (r.month < 1 || r.month > 12) {
    in.fail(": month out of range");
  }
  in.literal('-');
  r.day = in.number(2, "02");
  in.literal('T');
  r.hour = in.number(2, "15");
  if (r.hour > 23) {
    in.fail(": hour out of range");
  }
  in.literal(':');
  r.minute = in.number(2, "04");
  if (r.minute > 59) {
    in.fail(": minute out of range");
  }
  in.literal(':');
  r.second = in.number(2, "05");
  if (r.second > 59) {
    in.fail(": second out of range");
  }
  return r;
}

void checkDay(const Reader& in, const Reading& r) {
  if (r.day < 1 || r.day > daysIn(r.month, r.year)) {
    in.fail(": day out of range");
  }
}

std::int64_t clockSeconds(std::int64_t year, int month, int day, int hour, int minute, int second) {
  return base::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             kSecondsPerDay +
         hour * 3600 + minute * 60 + second;
}

base::TimePoint clampedTimePoint(std::int64_t seconds, std::int32_t nanos) {
  using Duration = base::TimePoint::duration;
  constexpr std::int64_t kLimit =
      std::numeric_limits<Duration::rep>::max() /
          std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count() -
      1;
  if (seconds > kLimit) {
    return base::TimePoint::max();
  }
  if (seconds < -kLimit) {
    return base::TimePoint::min();
  }
  return base::TimePoint(std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds)) +
                         std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanos)));
}

// The n digits at `p` as a number, or -1 if one is not a digit.
int digits(const char* p, int n) {
  int value = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) {
      return -1;
    }
    value = value * 10 + static_cast<int>(d);
  }
  return value;
}

// The date and clock of a well-formed text (2006-01-02T15:04:05 at its start, every number in
// range), read in one pass; false for anything else.
bool wellFormedDateTime(std::string_view text, Reading& r) {
  if (text.size() < 19) {
    return false;
  }
  const char* s = text.data();
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return false;
  }
  const auto d = [s](int i) {
    return static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0';
  };
  const unsigned d0 = d(0), d1 = d(1), d2 = d(2), d3 = d(3), d5 = d(5), d6 = d(6), d8 = d(8),
                 d9 = d(9), d11 = d(11), d12 = d(12), d14 = d(14), d15 = d(15), d17 = d(17),
                 d18 = d(18);
  if ((d0 > 9) | (d1 > 9) | (d2 > 9) | (d3 > 9) | (d5 > 9) | (d6 > 9) | (d8 > 9) | (d9 > 9) |
      (d11 > 9) | (d12 > 9) | (d14 > 9) | (d15 > 9) | (d17 > 9) | (d18 > 9)) {
    return false;
  }
  r.year = static_cast<int>(d0 * 1000 + d1 * 100 + d2 * 10 + d3);
  r.month = static_cast<int>(d5 * 10 + d6);
  r.day = static_cast<int>(d8 * 10 + d9);
  r.hour = static_cast<int>(d11 * 10 + d12);
  r.minute = static_cast<int>(d14 * 10 + d15);
  r.second = static_cast<int>(d17 * 10 + d18);
  return r.month >= 1 && r.month <= 12 && r.day >= 1 && r.hour <= 23 && r.minute <= 59 &&
         r.second <= 59 && (r.day <= 28 || r.day <= daysIn(r.month, r.year));
}

// Nearly every time stamp the service sends is well formed: those are read in one pass here.
// Anything else is left to the element reader, which knows what to say about it.
bool parseWellFormed(std::string_view text, std::int64_t& seconds, std::int32_t& nanos,
                     std::int32_t& offset) {
  Reading r{};
  if (text.size() < 20 || !wellFormedDateTime(text, r)) {
    return false;
  }
  const char* s = text.data();
  std::size_t at = 19;
  nanos = 0;
  if (at + 1 < text.size() && s[at] == '.' && s[at + 1] >= '0' && s[at + 1] <= '9') {
    std::int32_t scale = 100000000;
    for (++at; at < text.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      if (scale > 0) {  // digits beyond the ninth are ignored
        nanos += (s[at] - '0') * scale;
        scale /= 10;
      }
    }
  }
  offset = 0;
  if (at + 1 == text.size() && s[at] == 'Z') {
    // UTC
  } else if (at + 6 == text.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
    const int hours = digits(s + at + 1, 2);
    const int minutes = digits(s + at + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
      return false;
    }
    offset = (hours * 60 + minutes) * 60 * (s[at] == '-' ? -1 : 1);
  } else {
    return false;
  }
  seconds = clockSeconds(r.year, r.month, r.day, r.hour, r.minute, r.second) - offset;
  return true;
}

}  // namespace

TimeStamp TimeStamp::fromUnix(std::int64_t seconds, std::int32_t nanoseconds,
                              std::int32_t offsetSeconds) {
  TimeStamp t;
  seconds += nanoseconds / 1000000000;
  nanoseconds %= 1000000000;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  t.seconds_ = seconds;
  t.nanos_ = nanoseconds;
  t.offset_ = offsetSeconds;
  return t;
}

TimeStamp TimeStamp::fromTimePoint(base::TimePoint t, std::int32_t offsetSeconds) {
  const auto since = t.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return fromUnix(secs.count(), static_cast<std::int32_t>(nanos.count()), offsetSeconds);
}

TimeStamp TimeStamp::fromCivil(const base::CivilTime& c) {
  const std::int64_t local = clockSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second);
  return fromUnix(local - c.offsetSeconds, static_cast<std::int32_t>(c.nanosecond),
                  static_cast<std::int32_t>(c.offsetSeconds));
}

TimeStamp TimeStamp::parse(std::string_view text) {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
  if (parseWellFormed(text, seconds, nanos, offset)) {
    return fromUnix(seconds, nanos, offset);
  }
  Reader in(text, kRFC3339Layout);
  const Reading r = readDateTime(in);
  std::string_view& rest = in.rest();
  nanos = 0;
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    std::size_t n = 1;
    std::int32_t scale = 100000000;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      if (scale > 0) {  // digits beyond the ninth are ignored
        nanos += (rest[n] - '0') * scale;
        scale /= 10;
      }
      ++n;
    }
    rest.remove_prefix(n);
  }
  offset = 0;
  if (!rest.empty() && rest.front() == 'Z') {
    rest.remove_prefix(1);
  } else {
    if (rest.size() < 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') {
      in.cannotParse("Z07:00");
    }
    const char sign = rest[0];
    rest.remove_prefix(1);
    const int hours = in.number(2, "Z07:00");
    rest.remove_prefix(1);
    const int minutes = in.number(2, "Z07:00");
    if (hours > 23) {
      in.fail(": timezone hour out of range");
    }
    if (minutes > 59) {
      in.fail(": timezone minute out of range");
    }
    offset = (hours * 60 + minutes) * 60 * (sign == '-' ? -1 : 1);
  }
  in.finish();
  checkDay(in, r);
  const std::int64_t local = clockSeconds(r.year, r.month, r.day, r.hour, r.minute, r.second);
  return fromUnix(local - offset, nanos, offset);
}

base::CivilTime TimeStamp::civil() const {
  return base::civilOf(seconds_ + offset_, nanos_, offset_);
}

std::string TimeStamp::format() const {
  const base::CivilTime c = civil();
  std::string out;
  out.reserve(35);
  appendYear(out, c.year);
  appendTwo(out, '-', c.month);
  appendTwo(out, '-', c.day);
  appendTwo(out, 'T', c.hour);
  appendTwo(out, ':', c.minute);
  appendTwo(out, ':', c.second);
  if (nanos_ != 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, ".%09d", static_cast<int>(nanos_));
    std::string fraction(buffer);
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    out += fraction;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    const std::int32_t minutes = (offset_ < 0 ? -offset_ : offset_) / 60;
    out += offset_ < 0 ? '-' : '+';
    appendDigits(out, static_cast<int>(minutes / 60 % 100));
    appendTwo(out, ':', static_cast<int>(minutes % 60));
  }
  return out;
}

std::string TimeStamp::checkedFormat() const {
  const base::CivilTime c = civil();
  if (c.year < 0 || c.year > 9999) {
    throw base::Error("Time.MarshalJSON: year outside of range [0,9999]");
  }
  if (offset_ <= -24 * 3600 || offset_ >= 24 * 3600) {
    throw base::Error("Time.MarshalJSON: timezone hour outside of range [0,23]");
  }
  return format();
}

base::TimePoint TimeStamp::timePoint() const {
  return clampedTimePoint(seconds_, nanos_);
}

TimeStamp TimeStamp::withOffset(std::int32_t offsetSeconds) const {
  TimeStamp t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

JavaLocalDateTime JavaLocalDateTime::fromCivil(const base::CivilTime& c) {
  return JavaLocalDateTime{c.year, c.month, c.day, c.hour, c.minute, c.second};
}

JavaLocalDateTime JavaLocalDateTime::fromTimePoint(base::TimePoint t) {
  return fromCivil(TimeStamp::fromTimePoint(t).civil());
}

base::CivilTime JavaLocalDateTime::civil() const {
  return base::civilOf(clockSeconds(Year, Month, Day, Hour, Minute, Second), 0, 0);
}

base::TimePoint JavaLocalDateTime::timePoint() const {
  return clampedTimePoint(clockSeconds(Year, Month, Day, Hour, Minute, Second), 0);
}

std::string JavaLocalDateTime::format() const {
  std::string out;
  out.reserve(20);
  appendYear(out, Year);
  appendTwo(out, '-', Month);
  appendTwo(out, '-', Day);
  appendTwo(out, 'T', Hour);
  appendTwo(out, ':', Minute);
  appendTwo(out, ':', Second);
  return out;
}

JavaLocalDateTime JavaLocalDateTime::parse(std::string_view text) {
  Reading r{};
  if (text.size() == kLocalLayout.size() && wellFormedDateTime(text, r)) {
    return JavaLocalDateTime{r.year, r.month, r.day, r.hour, r.minute, r.second};
  }
  Reader in(text, kLocalLayout);
  r = readDateTime(in);
  in.finish();
  checkDay(in, r);
  return JavaLocalDateTime{r.year, r.month, r.day, r.hour, r.minute, r.second};
}

std::string JavaLocalDateTime::MarshalJSON() const {
  return "\"" + format() + "\"";
}

void JavaLocalDateTime::UnmarshalJSON(std::string_view raw) {
  *this = parse(base::trim(raw, "\""));
}

}  // namespace keyvera::api::types
