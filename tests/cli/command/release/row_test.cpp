// The rows themselves: dates in the zone they are handed, and the JSON form that carries every
// getter, records in the service's own form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "api/types/codec.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "cli/command/release/compare/formatter.hpp"
#include "cli/command/release/formatter.hpp"

namespace keyvera::cli::command::release {
namespace {

using nlohmann::json;

// A zone at a fixed offset east of UTC.
class FixedZone : public sigilutil::Zone {
 public:
  explicit FixedZone(int offsetSeconds) : offset_(offsetSeconds) {}
  // Shifts the instant by the offset and reads the result as UTC, which yields the local wall
  // clock: 04:30 UTC plus 19800 seconds reads 10:00. The offset is then set by hand, because the
  // conversion itself knows nothing of this zone.
  base::CivilTime ToLocal(base::TimePoint t) const override {
    base::CivilTime c = base::toUtc(t + std::chrono::seconds(offset_));
    c.offsetSeconds = offset_;
    return c;
  }
  // Returns the epoch whatever it is given, so this class can serve only code that goes from UTC
  // to local time.
  std::chrono::sys_seconds FromLocal(const base::CivilTime&) const override { return {}; }

 private:
  int offset_;
};

// A set drops the order of the keys, so the comparison below depends on which getters are present
// and not on how the object was written.
std::set<std::string> keys(const json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) {
    out.insert(key);
  }
  return out;
}

TEST(ReleaseRow, DatesInTheGivenZoneAndEveryGetterInItsJson) {
  api::types::ReleaseResponse release;
  // The dates carry no zone suffix and are taken as UTC; the expected strings below hold only
  // under that reading. Fields left out here, such as the baseline release, exercise the absent
  // values.
  api::types::unmarshal(R"({"id":"R1","name":"n","purpose":"SIGN","max_signatures":0,
    "start_date":"2021-02-05T04:30:00","end_date":"2021-02-05T18:00:00",
    "users":[{"id":"u-1","name":"alice"}],"team":{"id":"t-1","name":"Ops"},
    "resources":[{"id":"res-1","name":"x","resource_type":"SCAN"}]})",
                        release);
  // 19800 seconds, or five and a half hours. The half hour makes the test sensitive to minutes: an
  // offset cut to whole hours would show 9:30 AM instead of 10:00 AM.
  const FixedZone kolkata(5 * 3600 + 1800);
  const releaseContext row(false, release, kolkata);
  EXPECT_EQ(row.StartDate(), "Fri, Feb 5, 2021 10:00 AM");
  // 18:00 plus 5:30 is 23:30, still the same day.
  EXPECT_EQ(row.EndDate(), "Fri, Feb 5, 2021 11:30 PM");

  const json encoded = json::parse(formatter::MarshalJSON(&row));
  // The set must match exactly, so adding, renaming or dropping a getter in the JSON form means
  // changing this list too.
  EXPECT_EQ(keys(encoded), (std::set<std::string>{"BaselineRelease",
                                                  "BlockSign",
                                                  "Comments",
                                                  "EndDate",
                                                  "GetTeamDetails",
                                                  "GroupList",
                                                  "Groups",
                                                  "ID",
                                                  "KeypairType",
                                                  "KeypairWithCertificates",
                                                  "Keypairs",
                                                  "MaxSignatures",
                                                  "Name",
                                                  "Purpose",
                                                  "Requestor",
                                                  "ResourceList",
                                                  "ScanGroupList",
                                                  "ScanUserList",
                                                  "ShowScanAttributes",
                                                  "ShowSignAttributes",
                                                  "SoftwareProjectCode",
                                                  "StartDate",
                                                  "Status",
                                                  "Type",
                                                  "UsedSignatures",
                                                  "UserList",
                                                  "Users",
                                                  "Version"}));
  // The record keeps the service's lower-case keys, unlike the getter names around it.
  EXPECT_EQ(encoded["UserList"], json::parse(R"([{"id":"u-1","name":"alice"}])"));
  // A maximum of 0 signatures is shown as a dash, so this value is a string and not a number.
  EXPECT_EQ(encoded["MaxSignatures"], "-");
  // An absent baseline still has its key, with null as the value. `encoded` is const, so
  // operator[] cannot create a missing key; a name read here has to be in the set above.
  EXPECT_EQ(encoded["BaselineRelease"], nullptr);
  // The team's text starts with a newline and a tab, then id and name separated by a tab, and the
  // JSON form keeps that layout as it is.
  EXPECT_EQ(encoded["GetTeamDetails"], "\n\tt-1\tOps");
}

TEST(ReleaseRow, ComparisonJson) {
  api::types::CompareReleaseResponse comparison;
  api::types::unmarshal(R"({"id":"C1","name":"c","comparison_threshold":3,
    "release_window_match_list":[{"id":"r-1","name":"one"}]})",
                        comparison);
  // One match is listed and the non-match list is left out of the input. The row must turn the
  // absent list into an empty array and a count of 0, not null.
  const compare::compareReleaseContext row(false, comparison);
  // Both sides are parsed first, so key order and spacing do not count.
  EXPECT_EQ(json::parse(formatter::MarshalJSON(&row)),
            json::parse(R"({"ComparisonThresholdAchieved":"3 - Not Achieved","ID":"C1",
              "Indecisive":"No","MatchCount":1,"Name":"c","NonMatchCount":0,
              "ReleaseMatches":[{"id":"r-1","name":"one"}],"ReleaseNonMatches":[]})"));
}

}  // namespace
}  // namespace keyvera::cli::command::release
