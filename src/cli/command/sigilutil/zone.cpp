#include "cli/command/sigilutil/zone.hpp"

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/files.hpp"
#include "base/tzfile.hpp"

namespace keyvera::cli::command::sigilutil {

namespace {

// The largest zone file read for its table; the C library's own files take a few kilobytes.
constexpr std::size_t kMaxZoneFileBytes = 1024 * 1024;

std::optional<base::ZoneTransitions> loadTransitions() {
  try {
    return base::ZoneTransitions::parse(
        base::readRegularFile(base::localZoneFilePath(), kMaxZoneFileBytes));
  } catch (const base::FileError&) {
    return std::nullopt;  // the C library reads TZ as a rule text, or falls back to UTC
  }
}

class CLibraryZone : public Zone {
 public:
  base::CivilTime ToLocal(base::TimePoint t) const override {
    const auto since = t.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    if (const std::optional<base::ZoneTransitions>& transitions = rules()) {
      if (const std::optional<long> offset = transitions->offsetAt(seconds.count())) {
        return base::civilOf(seconds.count() + *offset, nanos, *offset);
      }
    }
    return base::libraryLocal(seconds.count(), nanos);
  }

  std::chrono::sys_seconds FromLocal(const base::CivilTime& reading) const override {
    rules();
    std::tm tm{};
    tm.tm_year = reading.year - 1900;
    tm.tm_mon = reading.month - 1;
    tm.tm_mday = reading.day;
    tm.tm_hour = reading.hour;
    tm.tm_min = reading.minute;
    tm.tm_sec = reading.second;
    tm.tm_isdst = -1;  // the zone's rules decide whether daylight saving applies
    const std::time_t seconds = std::mktime(&tm);
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
  }

 private:
  // Listings convert two instants a row: those in the zone file's table are looked up in our copy
  // of it, the C library answers for everything else. Both read their rules at the first
  // conversion, once (tzset loads the C library's, after which its conversions look at TZ and the
  // zone file no more), so that a command that converts nothing reads no zone file.
  const std::optional<base::ZoneTransitions>& rules() const {
    std::call_once(loaded_, [this] {
      transitions_ = loadTransitions();
      tzset();
    });
    return transitions_;
  }

  mutable std::once_flag loaded_;
  mutable std::optional<base::ZoneTransitions> transitions_;
};

}  // namespace

std::shared_ptr<const Zone> LocalZone() {
  return std::make_shared<const CLibraryZone>();
}

std::string DisplayMinute(const base::CivilTime& t) {
  std::string out;
  AppendDisplayMinute(out, t);
  return out;
}

void AppendDisplayMinute(std::string& out, const base::CivilTime& t) {
  const auto pair = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  if (t.year >= 1000 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
      t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
      t.weekday >= 0 && t.weekday <= 6) {
    // Every reading of a listing: fixed places, no number longer than expected.
    char text[32];
    char* p = text;
    std::memcpy(p, base::kDayNames[static_cast<std::size_t>(t.weekday)].data(), 3);
    std::memcpy(p + 3, ", ", 2);
    std::memcpy(p + 5, base::kMonthNames[static_cast<std::size_t>(t.month - 1)].data(), 3);
    p[8] = ' ';
    p += 9;
    // Without branches on the numbers, which change from row to row: a day of one digit is
    // written over by its own last digit.
    const int twoDigits = t.day >= 10 ? 1 : 0;
    p[0] = static_cast<char>('0' + t.day / 10);
    p[twoDigits] = static_cast<char>('0' + t.day % 10);
    p += 1 + twoDigits;
    std::memcpy(p, ", ", 2);
    pair(p + 2, t.year / 100);
    pair(p + 4, t.year % 100);
    p[6] = ' ';
    static constexpr int kHour12[24] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                        12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    pair(p + 7, kHour12[t.hour]);
    p[9] = ':';
    pair(p + 10, t.minute);
    std::memcpy(p + 12, t.hour < 12 ? " AM" : " PM", 3);
    out.append(text, p + 15);
    return;
  }
  // Anything else, written by hand into one buffer.
  char buffer[64];  // the longest text, with every number at 11 digits, takes 60
  char* p = buffer;
  const auto text = [&p](std::string_view part) {
    std::memcpy(p, part.data(), part.size());
    p += part.size();
  };
  const auto digits = [&p](int value, int width) {
    char reversed[12];
    int n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && n < 11);
    for (int pad = n; pad < width; ++pad) {
      *p++ = '0';
    }
    while (n > 0) {
      *p++ = reversed[--n];
    }
  };
  text(std::string_view(base::kDayNames[static_cast<std::size_t>(t.weekday)]).substr(0, 3));
  text(", ");
  text(std::string_view(base::kMonthNames[static_cast<std::size_t>(t.month - 1)]).substr(0, 3));
  text(" ");
  digits(t.day, 1);
  text(", ");
  digits(t.year, 4);
  text(" ");
  digits(t.hour % 12 == 0 ? 12 : t.hour % 12, 2);
  text(":");
  digits(t.minute, 2);
  text(t.hour < 12 ? " AM" : " PM");
  out.append(buffer, p);
}

}  // namespace keyvera::cli::command::sigilutil
