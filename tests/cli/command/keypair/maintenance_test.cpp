// The keypair upkeep commands as sigil processes against the fake: suspend and unsuspend,
// update, update-access, refresh and rotate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command/keypair/process_fixture.hpp"

namespace keyvera::testsupport {
namespace {

using nlohmann::json;

// Checks the requests that commands changing an existing keypair send, and how they report
// refusals. A test registers answers by method and path, runs the command and reads the logged
// request back, comparing JSON bodies as values so that key order does not matter. Commands on one
// keypair exit with 1 when refused, while refresh and rotate take a comma-separated list, report
// per item and exit with 0 even if some items fail. This identifier has the form of a UUID, which
// refresh uses without an alias lookup.
constexpr const char* kUuid = "6109c7ab-c47f-4a3e-a6ea-57203016d725";

class MaintenanceTest : public SigilProcessTest {};

TEST_F(MaintenanceTest, SuspendAndUnsuspend) {
  struct Case {
    std::string verb;
    std::string path;
  };
  for (const Case& c : std::vector<Case>{{"suspend", "suspend"},
                                         {"offline", "suspend"},
                                         {"unsuspend", "unsuspend"},
                                         {"online", "unsuspend"}}) {
    SCOPED_TRACE(c.verb);
    // Two verbs in a row lead to the same path, and onlyBody accepts exactly one request, so the
    // log has to be cleared for each verb.
    fake->reset();
    fake->addRoute({"PUT", apiPath("keypairs/kp-1/" + c.path), {}, {{200, ""}}});
    const auto result = run({"keypair", c.verb, "kp-1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // The PUT must carry an empty JSON object; an empty body would not parse, and null would not
    // compare equal.
    EXPECT_EQ(onlyBody("PUT", apiPath("keypairs/kp-1/" + c.path)), json::object());
  }
  fake->reset();
  fake->addRoute({"PUT", apiPath("keypairs/kp-1/suspend"), {}, {{409, "already"}}});
  const auto refused = run({"keypair", "suspend", "kp-1"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "status_code=409, message=already, nested_error=<nil>\n");
}

TEST_F(MaintenanceTest, UpdateBodies) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool teams;
    json body;
    std::string query;
  };
  // The account id travels twice, in the body and in the query. The expiry type is accepted in
  // lower case and sent in upper case, and the day becomes its last minute in UTC:
  // 29-february-2032 is sent as 2032-02-29T23:59:00Z. That date has to lie ahead of the day the
  // test runs, since past dates are refused. A team id is sent, together with limit_by_users, only
  // when the account settings turn teams on.
  const std::vector<Case> cases = {
      {"only the account id: an empty update",
       {"--account-id", "acc-1"},
       false,
       {{"account", {{"id", "acc-1"}}}},
       "account_id=acc-1"},
      {"alias, default certificate, expiry",
       {"--alias", "new", "--default-cert-id", "c-1", "--expiry-type", "on_specific_date",
        "--expire-on", "29-february-2032"},
       false,
       {{"alias", "new"},
        {"default_certificate_id", "c-1"},
        {"expiry_type", "ON_SPECIFIC_DATE"},
        {"expire_on", "2032-02-29T23:59:00Z"}},
       ""},
      {"team id with teams off: dropped", {"--team-id", "t-1"}, false, json::object(), ""},
      {"team id with teams on",
       {"--team-id", "t-1"},
       true,
       {{"team_id", "t-1"}, {"limit_by_users", true}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    fake->addRoutes({{"PUT", apiPath("keypairs/kp-1"), {}, {{200, R"({"id":"kp-1"})"}}},
                     {"GET", apiPath("settings"), {}, {{200, teamSettings(c.teams)}}}});
    std::vector<std::string> args = {"keypair", "update", "kp-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(onlyBody("PUT", apiPath("keypairs/kp-1")), c.body);
    // A wrong request count in onlyBody does not stop the test, so at(0) is used: on an empty list
    // it throws instead of reading past the end.
    EXPECT_EQ(requestsTo("PUT", apiPath("keypairs/kp-1")).at(0).rawQuery, c.query);
  }
}

TEST_F(MaintenanceTest, UpdateRefusals) {
  fake->addRoute({"GET", apiPath("settings"), {}, {{200, teamSettings(true)}}});
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  // Each row breaks one rule. A date without the matching expiry type is refused even though the
  // date itself is well formed, and 31-June-2030 has the right shape but names a day that does not
  // exist, so it gets the format error.
  const std::vector<Case> cases = {
      {{}, "you must provide one or more flags when using this command"},
      {{"--expiry-type", "bogus"},
       "expiry type can only be one of - NO_EXPIRY | ON_CERTIFICATE_EXPIRY | ON_SPECIFIC_DATE"},
      {{"--expire-on", "5-May-2030"},
       "expire on should only be provided for keys that expire on a specific date"},
      {{"--expiry-type", "ON_SPECIFIC_DATE", "--expire-on", "1-January-2001"},
       "expire on cannot be before today"},
      {{"--expiry-type", "ON_SPECIFIC_DATE", "--expire-on", "31-June-2030"},
       "incorrectly formatted expire on: 31-June-2030, refer command help for exact time format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"keypair", "update", "kp-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, c.error + "\n");
  }
  // The fake is not reset between the cases, so this one check covers them all: no refused update
  // got as far as a PUT.
  EXPECT_TRUE(requestsTo("PUT", apiPath("keypairs/kp-1")).empty());
}

TEST_F(MaintenanceTest, UpdateAccessOperations) {
  const std::string current =
      R"({"id":"kp-1","users":[{"id":"u1"},{"id":"u2"}],"groups":[{"id":"g1"}]})";
  struct Case {
    std::vector<std::string> options;
    json access;
  };
  // The default operation sends the given lists as they are, without merging: u3 alone, and no
  // groups key. ADD forms the union with the current lists, so u1,u2 plus u2,u3 gives u1,u2,u3
  // with u2 once. Remove subtracts, ignoring the unknown u9 and still sending the untouched group
  // g1. With --restricted=false both limit keys are left out rather than sent as false. In the
  // expected values a braced list of plain strings is a JSON array, even with one element.
  const std::vector<Case> cases = {
      {{"--users", "u3"}, {{"users", {"u3"}}, {"limited", true}, {"limit_access", true}}},
      {{"--operation", "ADD", "--users", "u2,u3", "--groups", "g2"},
       {{"users", {"u1", "u2", "u3"}},
        {"groups", {"g1", "g2"}},
        {"limited", true},
        {"limit_access", true}}},
      {{"--operation", "remove", "--users", "u1,u9", "--restricted=false"},
       {{"users", {"u2"}}, {"groups", {"g1"}}}},
      // An explicit update is sent even when it changes nothing.
      {{}, {{"limited", true}, {"limit_access", true}}},
  };
  for (const Case& c : cases) {
    fake->reset();
    fake->addRoutes({{"GET", apiPath("keypairs/kp-1"), {}, {{200, current}}},
                     {"PUT", apiPath("keypairs/kp-1/access-management"), {}, {{200, current}}}});
    std::vector<std::string> args = {"keypair", "update-access", "kp-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(onlyBody("PUT", apiPath("keypairs/kp-1/access-management")), c.access);
  }
}

TEST_F(MaintenanceTest, UpdateAccessFailures) {
  fake->addRoutes({{"GET", apiPath("keypairs/kp-1"), {}, {{200, R"({"id":"kp-1"})"}}},
                   {"PUT", apiPath("keypairs/kp-1/access-management"), {}, {{403, "no"}}}});
  const auto replace = run({"keypair", "update-access", "kp-1", "--operation", "replace"});
  EXPECT_EQ(replace.exitStatus, 1);
  EXPECT_EQ(replace.out, "");
  EXPECT_EQ(replace.err, "Modify Operation not supported\n");
  // Has to come before the next run, which does send this PUT and is recorded in the same log.
  EXPECT_TRUE(requestsTo("PUT", apiPath("keypairs/kp-1/access-management")).empty());

  // Reported on both streams.
  const auto refused = run({"keypair", "update-access", "kp-1", "--users", "u1"});
  EXPECT_EQ(refused.exitStatus, 1);
  const std::string text = "status_code=403, message=no, nested_error=<nil>";
  // Standard output carries the prefixed text without a final newline, while the error stream has
  // the bare text with one.
  EXPECT_EQ(refused.out, "Update of Keypair Access Failed with error : " + text);
  EXPECT_EQ(refused.err, text + "\n");
}

TEST_F(MaintenanceTest, RefreshReportsEveryItem) {
  fake->addRoutes({
      {"GET",
       apiPath("keypairs"),
       "alias=kp1&limit=100&offset=0",
       {{200, R"({"items":[{"id":"id-of-kp1","alias":"kp1"}],"total":1})"}}},
      {"GET",
       apiPath("keypairs"),
       "alias=&limit=100&offset=0",
       {{200, R"({"items":[],"total":0})"}}},
      {"PUT", apiPath("keypairs/id-of-kp1/refresh"), {}, {{200, ""}}},
      {"PUT", apiPath(std::string("keypairs/") + kUuid + "/refresh"), {}, {{400, "not dynamic"}}},
  });
  // Splits into three items: kp1, an empty one and the UUID. The empty item is not skipped; it is
  // looked up as alias= and fails because nothing is found. Results come in the order of the list,
  // and a failed item does not stop those after it.
  const auto result = run({"keypair", "refresh", std::string("kp1,,") + kUuid});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "Keypair refresh successful for identifier kp1\n"
            "Keypair refresh failed for identifier \n\tError: No keypair found for the given "
            "keypair alias\n"
            "Keypair refresh failed for identifier " +
                std::string(kUuid) +
                "\n\tError: status_code=400, message=not dynamic, nested_error=<nil>\n");
  // The UUID went straight to the refresh: two lookups, two refreshes.
  EXPECT_EQ(requestsTo("GET", apiPath("keypairs")).size(), 2u);
  EXPECT_EQ(requestsTo("PUT", apiPath(std::string("keypairs/") + kUuid + "/refresh")).size(), 1u);
}

// Items go into the path without an alias lookup, percent-encoded: the space becomes %20, and the
// slash in a/b becomes %2F so that the item stays one path segment. The output shows them as
// typed.
TEST_F(MaintenanceTest, RotateSendsItemsAsTheyAre) {
  fake->addRoutes(
      {{"PUT", apiPath("key-rotation/nightly%20keys/refresh"), {}, {{200, ""}}},
       {"PUT", apiPath("key-rotation/a%2Fb/refresh"), {}, {{404, "no such rotation"}}}});
  const auto result = run({"keypair", "rotate", "nightly keys,a/b"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "Key rotation successful for identifier nightly keys\n"
            "Key rotation failed for identifier a/b\n\tError: status_code=404, message=no such "
            "rotation, nested_error=<nil>\n");
  EXPECT_EQ(onlyBody("PUT", apiPath("key-rotation/nightly%20keys/refresh")), json::object());
  EXPECT_TRUE(requestsTo("GET", apiPath("keypairs")).empty());
}

}  // namespace
}  // namespace keyvera::testsupport
