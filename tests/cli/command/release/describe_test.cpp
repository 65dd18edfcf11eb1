// `release describe`: golden descriptions of sign, scan and scan-and-sign releases in more than
// one zone, and the service's failures.
#include "fixture.hpp"

namespace keyvera::cli::command::release::testing {
namespace {

class ReleaseDescribe : public SigilRelease {};

TEST_F(ReleaseDescribe, Golden) {
  struct Row {
    std::string fixture;
    std::string tz;
    std::string golden;
  } rows[] = {
      // A SCAN resource is hidden on a sign release; a comment may lack its author.
      {"release-sign.json", "UTC", "describe-sign-utc.golden"},
      {"release-sign.json", "America/Los_Angeles", "describe-sign-la.golden"},
      // No sign attributes, no team, "[]" for empty lists.
      {"release-scan.json", "UTC", "describe-scan.golden"},
      // Both kinds of attributes; no limit on signatures; dates across a year's end.
      {"release-scan-sign.json", "Asia/Kolkata", "describe-scan-sign.golden"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    fake->reset();
    fake->addRoute({"GET", kReleasesPath + "R1", std::nullopt, {{200, testdata(row.fixture)}}});
    for (const char* verb : {"describe", "desc"}) {
      const auto result = run({verb, "R1"}, row.tz);
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      expectGolden(result.out, row.golden);
    }
  }
}

TEST_F(ReleaseDescribe, FailuresAreReturned) {
  fake->addRoute({"GET", kReleasesPath + "R1", std::nullopt, {{404, "gone"}}});
  auto result = run({"describe", "R1"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "failed to get release: status_code=404, message=gone, nested_error=<nil>\n");

  // A date that is not a local date-time fails the decoding.
  fake->reset();
  fake->addRoute({"GET",
                  kReleasesPath + "R1",
                  std::nullopt,
                  {{200, R"({"id":"R1","start_date":"2021-02-05T10:30:00Z"})"}}});
  result = run({"describe", "R1"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, ::testing::StartsWith("failed to get release: "));

  result = run({"describe"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err,
              ::testing::StartsWith("\"sigil release describe\" requires exactly 1 argument."));
}

}  // namespace
}  // namespace keyvera::cli::command::release::testing
