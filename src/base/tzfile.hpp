#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The transition table of a compiled zone file (TZif, RFC 8536), so that converting many instants
// costs a search in a table read once instead of a C library call each. It answers only where the
// table alone decides the offset, exactly as the C library reads the same file; everything else
// (instants before the first or from the last transition, which the C library takes from the
// types' order or from the file's rule text) stays with the C library.
namespace keyvera::base {

class ZoneTransitions {
 public:
  // A table from the bytes of a zone file of version 2 or later without leap seconds; nullopt
  // for anything else (version 1 only, leap seconds, counts or indices out of bounds, transitions
  // out of order, a truncated file).
  static std::optional<ZoneTransitions> parse(std::string_view bytes);

  // The offset east of UTC, in seconds, at `seconds` after the epoch; nullopt where the table
  // does not decide it.
  std::optional<long> offsetAt(std::int64_t seconds) const;

 private:
  std::vector<std::int64_t> at_;      // transition instants, ascending
  std::vector<std::int32_t> offset_;  // offset from each transition to the next
};

// The zone file that the C library reads for the environment's TZ (and TZDIR): /etc/localtime
// when TZ is unset, its "Universal" file when TZ is empty, else TZ without a leading colon, under
// TZDIR (default /usr/share/zoneinfo) unless it is absolute.
std::string localZoneFilePath();

}  // namespace keyvera::base
