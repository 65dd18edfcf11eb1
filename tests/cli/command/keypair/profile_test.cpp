// `keypair profiles` as sigil processes against the fake: its progress text and carriage return
// (kept in the output when it is not a terminal, also before an error), the golden table and
// descriptions, paging refusals and the group's aliases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command/keypair/process_fixture.hpp"
#include "support/fake_client.hpp"

namespace keyvera::testsupport {
namespace {

// Checks listing and describing keypair profiles, with output compared byte for byte, including
// the progress text that precedes the result. The tests put canned answers in the fake, run the
// command under its different names and expect the same text from each. Failures must leave the
// progress text on standard output and the cause on the error stream.
const std::string kProfiles = apiPath("keypair-profiles");

class ProfileTest : public SigilProcessTest {};

TEST_F(ProfileTest, ListGoldenUnderEveryAlias) {
  fake->addRoute({"GET",
                  kProfiles,
                  "limit=100&offset=0",
                  {{200, readFile(TESTDATA_DIR "/profiles-page.json")}}});
  // One route serves all four runs. With KEYVERA_UPDATE_GOLDEN set each run rewrites the same
  // golden file, so agreement between the aliases is checked only in a normal run.
  for (const char* group : {"profiles", "profile", "keyprofiles", "keypairprofile"}) {
    SCOPED_TRACE(group);
    const auto result = run({"keypair", group, "ls"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    expectGolden(TESTDATA_DIR, "profiles-ls.golden", result.out);
  }
}

TEST_F(ProfileTest, ProgressTextStaysBeforeAnError) {
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  fake->addRoute({"GET", kProfiles, {}, {{500, "down"}}});
  // The progress text is expected even for refused options, so it is printed before they are
  // checked. Page is checked before size, as the first row breaks both rules. A negative page
  // means all pages and does reach the service, where the 500 answer ends it.
  const std::vector<Case> cases = {
      {{"--page", "0", "--size", "0"}, "page must be greater than 0 for pagination"},
      {{"--page", "2", "--size", "-1"}, "size must be greater than 0 for pagination"},
      {{"--page", "-3"},
       "failed to list keypair Profiles: status_code=500, message=down, nested_error=<nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"keypair", "profiles", "ls"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "Fetching List....\r");
    EXPECT_EQ(result.err, c.error + "\n");
  }
  // Only the last case reached the service, once, for the first page of all.
  const auto asked = requestsTo("GET", kProfiles);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rawQuery, "limit=100&offset=0");
}

TEST_F(ProfileTest, DescribeGolden) {
  struct Case {
    std::string fixture;
    std::string golden;
  };
  for (const Case& c : std::vector<Case>{{"profile-full.json", "profile-describe-full.golden"},
                                         {"profile-bare.json", "profile-describe-bare.golden"}}) {
    SCOPED_TRACE(c.golden);
    fake->reset();
    fake->addRoute({"GET",
                    apiPath("keypair-profiles/prof-1"),
                    {},
                    {{200, readFile(TESTDATA_DIR "/" + c.fixture)}}});
    // The three verbs share one route and one golden file; the fixed zone keeps the text
    // independent of the machine's own.
    for (const char* verb : {"describe", "desc", "d"}) {
      const auto result = run({"keypair", "profiles", verb, "prof-1"}, {"TZ=UTC"});
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      expectGolden(TESTDATA_DIR, c.golden, result.out);
    }
  }
  fake->reset();
  fake->addRoute({"GET", apiPath("keypair-profiles/x"), {}, {{404, "none"}}});
  const auto missing = run({"keypair", "profiles", "describe", "x"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.out, "Fetching...\r");
  EXPECT_EQ(missing.err,
            "failed to describe keypair Profile: status_code=404, message=none, "
            "nested_error=<nil>\n");
}

}  // namespace
}  // namespace keyvera::testsupport
