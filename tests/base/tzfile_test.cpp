#include "base/tzfile.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace keyvera::base {
namespace {

namespace fs = std::filesystem;

constexpr const char* kZoneDir = "/usr/share/zoneinfo";

// Sets TZ for one test and puts back what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    set(value);
  }
  ~ScopedTz() { set(old_); }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

  static void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("TZ", value->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The C library's offset at `seconds` for the zone TZ names now.
long libraryOffset(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// Seconds from 1850 to 2045, 30 days and 37 minutes apart: every season of every year, at
// changing times of day.
std::vector<std::int64_t> grid() {
  std::vector<std::int64_t> out;
  for (std::int64_t t = -3786825600; t < 2366841600; t += 30 * 86400 + 37 * 60) {
    out.push_back(t);
  }
  return out;
}

TEST(ZoneTransitionsTest, AgreesWithTheCLibraryForEveryInstalledZone) {
  if (!fs::is_directory(kZoneDir)) {
    GTEST_SKIP() << "no zone files installed";
  }
  const std::vector<std::int64_t> instants = grid();
  ScopedTz restore(std::nullopt);
  int zones = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kZoneDir)) {
    const std::string relative = fs::relative(entry.path(), kZoneDir).string();
    // posix/ repeats the others; right/ counts leap seconds, which the table does not take.
    if (!entry.is_regular_file() || relative.starts_with("posix/") ||
        relative.starts_with("right/")) {
      continue;
    }
    const std::optional<ZoneTransitions> table =
        ZoneTransitions::parse(readRegularFile(entry.path().string()));
    if (!table) {
      continue;  // not a zone file (zone.tab, tzdata.zi, ...)
    }
    ++zones;
    ScopedTz::set(":" + entry.path().string());
    for (const std::int64_t t : instants) {
      if (const std::optional<long> offset = table->offsetAt(t)) {
        ASSERT_EQ(*offset, libraryOffset(t)) << relative << " at " << t;
      }
    }
  }
  EXPECT_GT(zones, 300);
}

// Each change of offset between 1900 and 2036, found by halving between grid instants that the C
// library reads differently, is answered from the table and matched to the second on both sides.
TEST(ZoneTransitionsTest, ChangesTakeEffectAtTheirSecond) {
  const std::vector<std::string> names = {
      "America/Los_Angeles", "Australia/Lord_Howe", "Europe/Dublin",    "Pacific/Apia",
      "Africa/Casablanca",   "Asia/Kathmandu",      "America/St_Johns", "Antarctica/Troll"};
  ScopedTz restore(std::nullopt);
  for (const std::string& name : names) {
    const fs::path path = fs::path(kZoneDir) / name;
    if (!fs::exists(path)) {
      continue;
    }
    const std::optional<ZoneTransitions> table =
        ZoneTransitions::parse(readRegularFile(path.string()));
    ASSERT_TRUE(table) << name;
    ScopedTz::set(":" + path.string());
    int changes = 0;
    constexpr std::int64_t kStep = 12 * 3600;
    for (std::int64_t t = -2208988800; t < 2082758400; t += kStep) {
      if (libraryOffset(t) == libraryOffset(t + kStep)) {
        continue;
      }
      std::int64_t lo = t;  // reads like t
      std::int64_t hi = t + kStep;
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (libraryOffset(mid) == libraryOffset(t) ? lo : hi) = mid;
      }
      ++changes;
      for (const std::int64_t at : {lo, hi}) {
        const std::optional<long> offset = table->offsetAt(at);
        if (!offset && changes == 1 && at == lo) {
          continue;  // before the zone's first change: not the table's to answer
        }
        ASSERT_TRUE(offset) << name << " at " << at;
        EXPECT_EQ(*offset, libraryOffset(at)) << name << " at " << at;
      }
    }
    EXPECT_GT(changes, 0) << name;
  }
}

// A zone file built by hand: version, leap-second count and the 64-bit block's contents.
struct Fixture {
  char version = '2';
  std::uint32_t leaps = 0;
  std::vector<std::int64_t> at = {0, 1000, 2000};
  std::vector<std::uint8_t> index = {1, 0, 1};
  std::vector<std::pair<std::int32_t, std::uint8_t>> types = {{-3600, 0}, {7200, 1}};
  std::string footer = "\nXYZ1ABC,M3.2.0,M11.1.0\n";

  std::string bytes() const {
    std::string out;
    const auto be = [&out](std::uint64_t v, int width) {
      for (int i = width - 1; i >= 0; --i) {
        out += static_cast<char>(v >> (8 * i) & 0xff);
      }
    };
    const auto header = [&](bool wide) {
      out += "TZif";
      out += version;
      out += std::string(15, '\0');
      be(0, 4);
      be(0, 4);
      be(leaps, 4);
      be(at.size(), 4);
      be(types.size(), 4);
      be(8, 4);  // "XYZ\0ABC\0"
      for (const std::int64_t t : at) {
        be(static_cast<std::uint64_t>(t), wide ? 8 : 4);
      }
      for (const std::uint8_t i : index) {
        out += static_cast<char>(i);
      }
      for (const auto& [offset, dst] : types) {
        be(static_cast<std::uint32_t>(offset), 4);
        out += static_cast<char>(dst);
        out += static_cast<char>(dst != 0 ? 4 : 0);
      }
      out += std::string("XYZ\0ABC\0", 8);
      for (std::uint32_t i = 0; i < leaps; ++i) {
        be(0, wide ? 8 : 4);
        be(0, 4);
      }
    };
    header(false);
    if (version >= '2') {
      header(true);
      out += footer;
    }
    return out;
  }
};

TEST(ZoneTransitionsTest, AnswersInsideItsTableOnly) {
  const std::optional<ZoneTransitions> table = ZoneTransitions::parse(Fixture{}.bytes());
  ASSERT_TRUE(table);
  const std::vector<std::pair<std::int64_t, std::optional<long>>> cases = {
      {-1, std::nullopt},  // before the first change: the C library picks the type
      {0, 7200},
      {999, 7200},
      {1000, -3600},
      {1999, -3600},
      {2000, std::nullopt},  // from the last change on: the rule text decides
      {5000, std::nullopt},
  };
  for (const auto& [at, want] : cases) {
    EXPECT_EQ(table->offsetAt(at), want) << at;
  }
}

TEST(ZoneTransitionsTest, RefusesWhatTheCLibraryReadsOtherwise) {
  std::vector<std::pair<std::string, Fixture>> cases;
  cases.emplace_back("version 1 only", Fixture{.version = '\0'});
  cases.emplace_back("leap seconds", Fixture{.leaps = 1});
  {
    Fixture f;
    f.index = {1, 2, 1};
    cases.emplace_back("type index out of bounds", f);
  }
  {
    Fixture f;
    f.types[1].second = 2;
    cases.emplace_back("daylight flag 2", f);
  }
  {
    Fixture f;
    f.at = {0, 2000, 1000};
    cases.emplace_back("changes out of order", f);
  }
  {
    Fixture f;
    f.at = {0, 1000, 1000};
    cases.emplace_back("one change twice", f);
  }
  {
    Fixture f;
    f.types.clear();
    f.index.clear();
    f.at.clear();
    cases.emplace_back("no types", f);
  }
  {
    Fixture f;
    f.footer = "\nXYZ1";
    cases.emplace_back("rule text without its line end", f);
  }
  {
    Fixture f;
    f.footer = "XYZ1\n";
    cases.emplace_back("rule text without the line before", f);
  }
  {
    Fixture f;
    f.footer = "\nXYZ1\nmore\n";
    cases.emplace_back("more after the rule text", f);
  }
  for (const auto& [what, fixture] : cases) {
    EXPECT_FALSE(ZoneTransitions::parse(fixture.bytes())) << what;
  }
  // Cut short anywhere, the file is refused (and never read past its end).
  const std::string whole = Fixture{}.bytes();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(ZoneTransitions::parse(whole.substr(0, n))) << n;
  }
  EXPECT_FALSE(ZoneTransitions::parse("TZif2 and then some text that is not a zone file"));
}

TEST(ZoneTransitionsTest, NamesTheFileTheCLibraryReads) {
  struct Case {
    std::optional<std::string> tz;
    std::optional<std::string> tzdir;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "/etc/localtime"},
      {"", std::nullopt, "/usr/share/zoneinfo/Universal"},
      {":", std::nullopt, "/etc/localtime"},
      {"Europe/Paris", std::nullopt, "/usr/share/zoneinfo/Europe/Paris"},
      {":Europe/Paris", std::nullopt, "/usr/share/zoneinfo/Europe/Paris"},
      {"/tmp/zone", std::nullopt, "/tmp/zone"},
      {":/tmp/zone", "/elsewhere", "/tmp/zone"},
      {"Europe/Paris", "/elsewhere", "/elsewhere/Europe/Paris"},
      {"Europe/Paris", "", "/usr/share/zoneinfo/Europe/Paris"},
  };
  std::optional<std::string> oldDir;
  if (const char* old = std::getenv("TZDIR")) {
    oldDir = old;
  }
  ScopedTz restore(std::nullopt);
  for (const Case& c : cases) {
    ScopedTz::set(c.tz);
    if (c.tzdir) {
      ::setenv("TZDIR", c.tzdir->c_str(), 1);
    } else {
      ::unsetenv("TZDIR");
    }
    EXPECT_EQ(localZoneFilePath(), c.want) << c.tz.value_or("(unset)");
  }
  if (oldDir) {
    ::setenv("TZDIR", oldDir->c_str(), 1);
  } else {
    ::unsetenv("TZDIR");
  }
}

}  // namespace
}  // namespace keyvera::base
