// `release approve`, `reject`, `close` and `baseline`: the direct road, the approval-request road
// of offline releases on team accounts, and the service's failures.
#include "fixture.hpp"

namespace keyvera::cli::command::release::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Builds the smallest release answer the commands can decode. The type is the one thing callers
// vary, because together with the account setting it picks the road. The dates carry no zone,
// since a date with a trailing Z fails the decoding.
std::string release(const std::string& type) {
  return json{{"id", "R1"},
              {"type", type},
              {"start_date", "2021-02-05T10:30:00"},
              {"end_date", "2021-02-10T15:00:00"}}
      .dump();
}

// Two pending requests: only the first is acted on.
const std::string kPending = R"({"items":[
  {"id":"AP1","resource_id":"R1","type_of_approval":"OFFLINE_RELEASE_WINDOW","status":"PENDING",
   "approval_specific_data":{"team_id":"T9"}},
  {"id":"AP2","resource_id":"R1","type_of_approval":"OTHER","status":"PENDING",
   "approval_specific_data":{"team_id":"T8"}}],"total":2,"offset":0,"limit":10})";

// One fake service is shared by the whole suite. SetUp resets it once per test, so a test that
// loops over rows has to reset it again for each row.
class ReleaseActions : public SigilRelease {};

// Only an offline release on a team account goes through the approval request; every other row
// here acts on the release directly. The logged calls, not just the printed words, prove which
// road was taken.
TEST_F(ReleaseActions, ApproveAndRejectTakeTheRoadOfTheReleaseAndAccount) {
  struct Row {
    std::string name;
    std::string verb;
    std::string type;
    bool teamsOn;
    std::string approvals;  // answer of the pending list; empty: not asked
    // Requests in the exact order expected. The checks below also use this list to decide which of
    // them apply to the row.
    std::vector<std::string> calls;
    std::string out;
    // Doubles as the expected outcome: empty means exit status 0, any text means 1.
    std::string err;
  } rows[] = {
      {"online on a team account: directly",
       "approve",
       "ONLINE",
       true,
       "",
       {"GET /settings", "GET /release-windows/R1", "PUT /release-windows/R1/approve"},
       "Release is approved",
       ""},
      {"offline without teams: directly",
       "reject",
       "OFFLINE",
       false,
       "",
       {"GET /settings", "GET /release-windows/R1", "PUT /release-windows/R1/reject"},
       "Release is rejected",
       ""},
      {"offline on a team account: its pending request",
       "reject",
       "OFFLINE",
       true,
       kPending,
       {"GET /settings", "GET /release-windows/R1", "GET /multi-person-approval",
        "PUT /multi-person-approval/request/AP1"},
       "Release is rejected",
       ""},
      {"offline on a team account, approve",
       "approve",
       "OFFLINE",
       true,
       kPending,
       {"GET /settings", "GET /release-windows/R1", "GET /multi-person-approval",
        "PUT /multi-person-approval/request/AP1"},
       "Release is approved",
       ""},
      {"offline on a team account, nothing pending",
       "approve",
       "OFFLINE",
       true,
       R"({"items":[],"total":0})",
       {"GET /settings", "GET /release-windows/R1", "GET /multi-person-approval"},
       "",
       "no approval requests pending for the release\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the request log of the row before, so that requests[2] and requests[3] below count
    // from this run.
    fake->reset();
    teams(row.teamsOn);
    // Both roads are offered in every row, whatever is expected. A command that takes the wrong
    // one therefore still gets an answer, and the mistake shows up as a different list of calls.
    fake->addRoutes({
        {"GET", kReleasesPath + "R1", std::nullopt, {{200, release(row.type)}}},
        {"PUT", kReleasesPath + "R1/" + row.verb, std::nullopt, {{200, release(row.type)}}},
        {"GET", kApprovalsPath, std::nullopt, {{200, row.approvals}}},
        {"PUT", kApprovalRequestPath + "/AP1", std::nullopt, {{200, ""}}},
    });
    const auto result = run({row.verb, "R1"});
    EXPECT_EQ(result.exitStatus, row.err.empty() ? 0 : 1);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    const auto requests = fake->requests();
    EXPECT_EQ(calls(requests), row.calls);
    // The size is tested first so that calls[2] exists. The name is tested as well because the
    // direct rows also have three calls, their third being the PUT on the release itself.
    if (row.calls.size() >= 3 && row.calls[2] == "GET /multi-person-approval") {
      // Whole maps are compared, so a missing filter and an additional one both fail.
      EXPECT_EQ(queryPairs(requests[2].rawQuery),
                (std::map<std::string, std::string>{{"limit", "10"},
                                                    {"offset", "0"},
                                                    {"status", "PENDING"},
                                                    {"not_expired", "true"},
                                                    {"resource_id", "R1"}}));
    }
    // Only the rows that settle a pending request reach a fourth call; with nothing pending the
    // command stops after the list.
    if (row.calls.size() == 4) {
      // The team must be T9, taken from the approval_specific_data of AP1. T8 would mean that AP2,
      // a request of another approval type, had been picked.
      EXPECT_EQ(json::parse(requests[3].body),
                json({{"resource_id", "R1"},
                      {"approval_type", "OFFLINE_RELEASE_WINDOW"},
                      {"approval_status_type", row.verb == "approve" ? "APPROVED" : "REJECTED"},
                      {"comment", ""},
                      {"team_id", "T9"}}));
    }
  }
}

// Approve wraps the fetch error in a text of its own: describe prints "failed to get release: ..."
// for a 404, while here "could not fetch release: " stands in front of it.
TEST_F(ReleaseActions, FailuresAreReported) {
  struct Row {
    std::string name;
    // The settings answer is left out because the loop adds it to every row. The close row makes
    // no use of it, as close reads no settings.
    std::vector<FakeRoute> routes;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"release not found",
       {{"GET", kReleasesPath + "R1", std::nullopt, {{404, "no such release"}}}},
       {"approve", "R1"},
       "could not fetch release: failed to get release: status_code=404, message=no such "
       "release, nested_error=<nil>\n"},
      {"approval refused",
       {{"GET", kReleasesPath + "R1", std::nullopt, {{200, release("ONLINE")}}},
        {"PUT", kReleasesPath + "R1/approve", std::nullopt, {{403, "not yours"}}}},
       {"approve", "R1"},
       "failed to approve release: status_code=403, message=not yours, nested_error=<nil>\n"},
      {"pending list refused",
       {{"GET", kReleasesPath + "R1", std::nullopt, {{200, release("OFFLINE")}}},
        {"GET", kApprovalsPath, std::nullopt, {{500, "x"}}}},
       {"reject", "R1"},
       "failed to list approval requests: status_code=500, message=x, nested_error=<nil>\n"},
      {"close refused",
       {{"PUT", kReleasesPath + "R1/close", std::nullopt, {{409, "closed already"}}}},
       {"close", "R1"},
       "failed to close release: status_code=409, message=closed already, nested_error=<nil>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake->reset();
    teams(true);
    fake->addRoutes(row.routes);
    const auto result = run(row.args);
    EXPECT_EQ(result.exitStatus, 1);
    // A failure must leave standard output empty, so a caller capturing it does not mistake
    // anything for a result.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.err);
  }
}

TEST_F(ReleaseActions, CloseAndBaseline) {
  // The slash in the ID has to be escaped. Sent bare, R/1 would become two path segments and miss
  // this route.
  fake->addRoute({"PUT", kReleasesPath + "R%2F1/close", std::nullopt, {{200, release("TEST")}}});
  auto result = run({"close", "R/1"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Release has been closed");
  auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);  // no settings read
  // Close sends an empty object, not an empty body; parsing an empty text would throw.
  EXPECT_EQ(json::parse(requests[0].body), json::object());

  // The comparison travels only when given; the answer is described.
  for (const auto& [args, body] : std::vector<std::pair<std::vector<std::string>, json>>{
           {{"baseline", "R1", "-c", "C7"}, {{"release_window_comparison_id", "C7"}}},
           {{"baseline", "R1"}, json::object()}}) {
    // Without this the second round would find two logged requests and fail the count below.
    fake->reset();
    fake->addRoute({"PUT",
                    kReleasesPath + "R1/baseline",
                    std::nullopt,
                    {{200, testdata("release-baseline.json")}}});
    result = run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Both rounds share one golden file, since the output follows the service's answer and not the
    // options typed.
    expectGolden(result.out, "describe-baseline.golden");
    requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(json::parse(requests[0].body), body);
  }
}

// The group and its create group, run alone, show their help on standard error and succeed.
TEST_F(ReleaseActions, GroupsAloneShowTheirHelp) {
  struct Row {
    std::vector<std::string> args;
    // Only the beginning is pinned, so options and sub-commands listed further down can change
    // freely.
    std::string err;  // a prefix
  } rows[] = {
      {{}, "Manage Releases\n\nUsage:\n  sigil release\n"},
      {{"create"},
       "Create an offline,online, or test release.\n\nUsage:\n  sigil release create\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const auto result = run(row.args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, ::testing::StartsWith(row.err));
  }
  // The loop does not reset the fake, so this one check covers both runs.
  EXPECT_TRUE(fake->requests().empty());
}

}  // namespace
}  // namespace keyvera::cli::command::release::testing
