#include "base/tzfile.hpp"

#include <cstdlib>

namespace keyvera::base {

namespace {

// Reads big-endian fields from the file's bytes; any read past the end marks the whole read bad.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - at_; }

  std::string_view take(std::size_t n) {
    if (!ok_ || n > left()) {
      ok_ = false;
      return {};
    }
    const std::string_view out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  std::uint64_t number(std::size_t width) {
    std::uint64_t value = 0;
    for (const char c : take(width)) {
      value = value << 8 | static_cast<unsigned char>(c);
    }
    return value;
  }
  void skip(std::uint64_t n) {
    if (n > left()) {
      ok_ = false;
    } else {
      at_ += static_cast<std::size_t>(n);
    }
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Header {
  char version = 0;
  std::uint64_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

// The counts stand below 2^32, so the sizes computed from them cannot overflow 64 bits.
std::optional<Header> readHeader(Bytes& in) {
  if (in.take(4) != "TZif") {
    return std::nullopt;
  }
  Header h;
  const std::string_view version = in.take(1);
  h.version = version.empty() ? 0 : version[0];
  in.skip(15);
  h.isut = in.number(4);
  h.isstd = in.number(4);
  h.leap = in.number(4);
  h.time = in.number(4);
  h.type = in.number(4);
  h.chars = in.number(4);
  if (!in.ok()) {
    return std::nullopt;
  }
  return h;
}

}  // namespace

std::optional<ZoneTransitions> ZoneTransitions::parse(std::string_view bytes) {
  Bytes in(bytes);
  const std::optional<Header> first = readHeader(in);
  if (!first || first->version < '2') {
    return std::nullopt;  // 32-bit data only: left to the C library
  }
  // The 32-bit block comes first; the C library reads the 64-bit one that follows.
  in.skip(first->time * 5 + first->type * 6 + first->chars + first->leap * 8 + first->isstd +
          first->isut);
  const std::optional<Header> h = readHeader(in);
  if (!h || h->version < '2' || h->leap != 0 || h->type == 0 || h->chars == 0) {
    return std::nullopt;
  }
  ZoneTransitions table;
  const std::string_view times = in.take(h->time * 8);
  const std::string_view indices = in.take(h->time);
  const std::string_view types = in.take(h->type * 6);
  in.skip(h->chars + h->isstd + h->isut);
  // The rule text for the instants after the table: a line of its own, perhaps empty.
  if (in.take(1) != "\n") {
    return std::nullopt;
  }
  const std::string_view rest = in.take(in.left());
  if (!in.ok() || rest.empty() || rest.find('\n') != rest.size() - 1) {
    return std::nullopt;
  }
  // A file the C library refuses (a daylight flag other than 0 or 1, an index out of bounds) is
  // one whose TZ it reads as a rule text instead: not ours to answer.
  std::vector<std::int32_t> typeOffsets;
  for (std::size_t i = 0; i < h->type; ++i) {
    Bytes type(types.substr(i * 6, 6));
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(type.number(4)));
    const std::uint64_t isdst = type.number(1);
    const std::uint64_t name = type.number(1);
    if (isdst > 1 || name >= h->chars) {
      return std::nullopt;
    }
    typeOffsets.push_back(offset);
  }
  Bytes instants(times);
  table.at_.reserve(h->time);
  table.offset_.reserve(h->time);
  for (std::size_t i = 0; i < h->time; ++i) {
    const auto at = static_cast<std::int64_t>(instants.number(8));
    const auto index = static_cast<unsigned char>(indices[i]);
    if (index >= typeOffsets.size() || (!table.at_.empty() && at <= table.at_.back())) {
      return std::nullopt;
    }
    table.at_.push_back(at);
    table.offset_.push_back(typeOffsets[index]);
  }
  return table;
}

std::optional<long> ZoneTransitions::offsetAt(std::int64_t seconds) const {
  if (at_.empty() || seconds < at_.front() || seconds >= at_.back()) {
    return std::nullopt;
  }
  // Halving without branches: a listing's instants jump between the zone's periods, which would
  // leave the branches of an ordinary search to chance. The change at `from` is never later than
  // `seconds`, and the last such change lies within the `n` from there.
  const std::int64_t* from = at_.data();
  std::size_t n = at_.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    from = from[half] <= seconds ? from + half : from;
    n -= half;
  }
  return offset_[static_cast<std::size_t>(from - at_.data())];
}

std::string localZoneFilePath() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) {
    return "/etc/localtime";
  }
  std::string_view name = tz;
  if (name.empty()) {
    name = "Universal";  // an empty TZ asks for UTC explicitly
  } else if (name.front() == ':') {
    name.remove_prefix(1);
    if (name.empty()) {
      return "/etc/localtime";
    }
  }
  if (name.front() == '/') {
    return std::string(name);
  }
  const char* dir = std::getenv("TZDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  path += '/';
  path += name;
  return path;
}

}  // namespace keyvera::base
