#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/time.hpp"

// The machine's time zone as commands see it: instants shown as local wall-clock readings, and
// local readings typed by the user taken back to instants, by the C library's zone rules (TZ);
// instants within the zone file's table are read from our own copy of it, with the same result.
// Commands take a zone through their constructor, so that a test can hand them another.
namespace keyvera::cli::command::sigilutil {

class Zone {
 public:
  virtual ~Zone() = default;
  // The reading of `t` in this zone.
  virtual base::CivilTime ToLocal(base::TimePoint t) const = 0;
  // The instant, to the second, that a reading of this zone names (its nanoseconds, offsetSeconds
  // and weekday are ignored). Seconds, not base::TimePoint, so that any four-digit year fits. A
  // reading that the zone skips or passes twice (daylight saving changes) gets the C library's
  // choice.
  virtual std::chrono::sys_seconds FromLocal(const base::CivilTime& reading) const = 0;
};

// The machine's zone. Its rules are loaded once, at its first conversion, not at every one.
std::shared_ptr<const Zone> LocalZone();

// The display form of a reading to the minute, English names from our own tables:
// "Fri, Feb 5, 2021 10:30 AM".
std::string DisplayMinute(const base::CivilTime& t);
// The same text appended to `out`, for renderings that write it straight into a row.
void AppendDisplayMinute(std::string& out, const base::CivilTime& t);

}  // namespace keyvera::cli::command::sigilutil
