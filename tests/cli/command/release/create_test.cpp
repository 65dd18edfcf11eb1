// `release create`: what each sub-command sends (local times in UTC under several zones), the
// checks that refuse input before anything is created, and the approval road of team accounts.
#include "fixture.hpp"

namespace keyvera::cli::command::release::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// The team here deliberately differs from the one typed in the tests, which shows whose ID ends up
// in the approval request. The dates are fixed and do not follow the options of a row.
const std::string kCreated =
    R"({"id":"rel-new-1","team":{"id":"team-of-release","name":"Ops"},)"
    R"("start_date":"2021-02-05T14:30:00","end_date":"2021-07-10T14:30:00"})";

// The body every sign-purpose request starts from; rows change what they set.
json signBody() {
  // Bodies are compared whole, so null, an empty array and an absent member are three different
  // things. For a sign purpose, unset users and groups are empty arrays while the scan lists are
  // null. Members such as version, comment, max_signatures, team_id and account must be absent
  // unless a row sets them. The empty dates are placeholders that each row fills in.
  return {{"name", "rel"},
          {"start_date", ""},
          {"end_date", ""},
          {"purpose", "SIGN"},
          {"status", "APPROVED"},
          {"software_project_code", nullptr},
          {"key_pair_ids", json::array()},
          {"users", json::array()},
          {"groups", json::array()},
          {"scan_users", nullptr},
          {"scan_groups", nullptr},
          {"type", "ONLINE"},
          {"key_pair_type", "STANDARD"},
          {"key_pair_with_certificates", true},
          {"block_sign", false}};
}

// Runs take a zone besides the arguments, because the commands read the typed times as local to
// the TZ of their own process.
class ReleaseCreate : public SigilRelease {};

// Each row pairs a command line with the complete body expected for it. Teams are off throughout,
// so even the offline row ends with the create request.
TEST_F(ReleaseCreate, SendsWhatTheOptionsSayWithLocalTimesInUtc) {
  struct Row {
    std::string name;
    // Given to the child process as TZ; the zone of the test process itself plays no part.
    std::string tz;
    std::vector<std::string> args;
    json body;
  };
  std::vector<Row> rows;
  {
    // Lower-case month, one-digit hour, empty keypair entries; the end falls in daylight saving.
    json body = signBody();
    // New York is five hours behind UTC in February, so 9:30 becomes 14:30.
    body["start_date"] = "2021-02-05T14:30:00";
    // In July the difference is four hours, so 10:30 becomes 14:30 as well. Using the offset of
    // the start date for both would give 15:30 here.
    body["end_date"] = "2021-07-10T14:30:00";
    // ",k1,,k2," has five pieces, of which the three empty ones are dropped.
    body["key_pair_ids"] = {"k1", "k2"};
    rows.push_back(
        {"online, New York",
         "America/New_York",
         {"create", "online", "rel", "05-february-2021T9:30", "10-July-2021T10:30", ",k1,,k2,"},
         body});
  }
  {
    // GPG forces keypairs without certificates whatever was typed; blanks in IDs stay.
    json body = signBody();
    // Kolkata is 5 hours 30 minutes ahead of UTC: 10:30 becomes 05:00, and 23:59 becomes 18:29 on
    // the same day.
    body["start_date"] = "2021-02-05T05:00:00";
    body["end_date"] = "2021-02-28T18:29:00";
    // The list is cut at commas only, so the blank after the comma in "k1, k2" stays part of the
    // second ID.
    body["key_pair_ids"] = {"k1", " k2"};
    body["type"] = "TEST";
    body["version"] = "1.0";
    body["comment"] = "first cut";
    // Sent as a string, not a number. Zero is accepted and passed on, whereas -1 is refused.
    body["max_signatures"] = "0";
    body["users"] = {"u1", "u2"};
    body["groups"] = {"g1"};
    // Typed in lower case as scan_sign and sent in capitals.
    body["purpose"] = "SCAN_SIGN";
    body["scan_users"] = {"s1"};
    // A purpose that includes scanning turns an unset scan list from null into an empty array.
    body["scan_groups"] = json::array();
    body["baseline_release_window_id"] = "base-1";
    body["key_pair_type"] = "GPG";
    // The option says "without certificates" and the member says "with", so the typed false would
    // normally give true here. GPG overrides that.
    body["key_pair_with_certificates"] = false;
    body["block_sign"] = true;
    rows.push_back({"test, Kolkata, every option",
                    "Asia/Kolkata",
                    {"create",
                     "test",
                     "rel",
                     "5-FEBRUARY-2021T10:30",
                     "28-February-2021T23:59",
                     "k1, k2",
                     "-v",
                     "1.0",
                     "--note",
                     "first cut",
                     "-m",
                     "0",
                     "-u",
                     "u1,,u2",
                     "-g",
                     "g1",
                     "--purpose",
                     "scan_sign",
                     "--scan-users",
                     "s1",
                     "-b",
                     "base-1",
                     "--keypair-type",
                     "gpg",
                     "-c",
                     "false",
                     "--block-signing"},
                    body});
  }
  {
    // TRUE in capitals is true; a project goes with a sign purpose; team id sent as typed.
    json body = signBody();
    // In UTC the times go out as typed, with only the seconds added.
    body["start_date"] = "2021-02-05T10:30:00";
    body["end_date"] = "2021-02-10T15:00:00";
    body["key_pair_ids"] = {"k1"};
    body["type"] = "OFFLINE";
    body["status"] = "APPROVED";
    body["software_project_code"] = "ABC";
    // The opposite of the typed value: TRUE for keypairs without certificates becomes false.
    body["key_pair_with_certificates"] = false;
    // The leading blank survives. With teams off the ID is neither required nor followed by an
    // approval request.
    body["team_id"] = " t-1";
    body["purpose"] = "SIGN";
    rows.push_back({"offline, UTC, teams off",
                    "UTC",
                    {"create", "offline", "rel", "05-February-2021T10:30", "10-February-2021T15:00",
                     "k1", "-s", "Approved", "--keypairswithoutcerts", "TRUE", "-p", "ABC",
                     "--purpose", "sign", "-t", " t-1"},
                    body});
  }
  {
    // A scan release leaves the sign members empty and sends its scan users and groups.
    json body = {{"name", "rel"},
                 {"start_date", "2021-02-05T10:30:00"},
                 {"end_date", "2021-02-10T15:00:00"},
                 {"purpose", "SCAN"},
                 {"status", "PENDING"},
                 {"software_project_code", nullptr},
                 {"key_pair_ids", nullptr},
                 {"users", nullptr},
                 {"groups", nullptr},
                 {"scan_users", {"x", "y"}},
                 {"scan_groups", {"sg"}},
                 {"type", ""},
                 {"key_pair_type", ""},
                 {"key_pair_with_certificates", false},
                 {"block_sign", false}};
    // Scan takes no keypair argument. Its status is PENDING when none is typed, where the sign
    // bodies have APPROVED, and ",sg" loses its empty first entry.
    rows.push_back({"scan, three arguments",
                    "UTC",
                    {"create", "scan", "rel", "05-February-2021T10:30", "10-February-2021T15:00",
                     "--scan-users", "x,y", "--scan-groups", ",sg"},
                    body});
  }
  {
    // The account chosen on the command line travels in the query and in the body.
    json body = signBody();
    // Berlin is one hour ahead of UTC in January, so midnight on 1 January falls on the last day
    // of the year before.
    body["start_date"] = "2021-12-31T23:00:00";
    body["end_date"] = "2022-01-01T01:00:00";
    body["key_pair_ids"] = {"k1"};
    // Makes the object {"id":"acc-9"}; the loop below also looks for this member to decide whether
    // to check the query.
    body["account"] = {{"id", "acc-9"}};
    // Also covers "new" as another word for create, a one-digit day and hour, and a month in lower
    // case.
    rows.push_back({"online, Berlin, account id",
                    "Europe/Berlin",
                    {"new", "online", "rel", "1-January-2022T0:00", "01-january-2022T02:00", "k1",
                     "--account-id", "acc-9"},
                    body});
  }

  {
    // Years beyond what a nanosecond clock holds still convert exactly.
    json body = signBody();
    // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262, so both dates lie
    // beyond it. The five hours of New York's winter time still have to be added: 10:30 gives
    // 15:30 and 15:59 gives 20:59.
    body["start_date"] = "2300-02-05T15:30:00";
    body["end_date"] = "9999-12-31T20:59:00";
    body["key_pair_ids"] = {"k1"};
    rows.push_back(
        {"online, New York, far years",
         "America/New_York",
         {"create", "online", "rel", "05-February-2300T10:30", "31-December-9999T15:59", "k1"},
         body});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake->reset();
    teams(false);
    fake->addRoute({"POST", kReleasesPath, std::nullopt, {{200, kCreated}}});
    const auto result = run(row.args, row.tz);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "rel-new-1");  // no line end
    EXPECT_EQ(result.err, "");
    const auto requests = fake->requests();
    // Fatal on a mismatch because requests[1] is read next. The exact list also proves that no
    // approval request follows.
    ASSERT_THAT(calls(requests), ElementsAre("GET /settings", "POST /release-windows/"));
    EXPECT_EQ(json::parse(requests[1].body), row.body) << requests[1].body;
    // The settings have to be read for the chosen account too, or the teams switch of another
    // account could decide the road.
    if (row.body.contains("account")) {
      EXPECT_EQ(requests[0].rawQuery, "account_id=acc-9");
    }
  }
}

// The settings are read before the input is checked, so that one call is expected in every row; a
// create request would show up as a second one.
TEST_F(ReleaseCreate, RefusedInputSendsNothingButTheSettingsRead) {
  // The %s marks where the refused text is repeated, exactly as it was typed.
  const std::string start =
      "incorrectly formatted start time: %s, refer command help for exact "
      "time format";
  const std::string end =
      "incorrectly formatted end time: %s, refer command help for exact "
      "time format";
  const auto startMsg = [&](const std::string& t) { return base::replaceAll(start, "%s", t); };
  const auto endMsg = [&](const std::string& t) { return base::replaceAll(end, "%s", t); };
  // A valid pair of times, so that each row has just the fault it is about.
  const std::string s = "05-February-2021T10:30";
  const std::string e = "10-February-2021T15:00";
  // The time rows mark the limits of the format: a short month name, a two-digit year, a one-digit
  // minute, hour 24, a trailing blank, 30 February, a three-digit day and a blank in place of the
  // T are refused. One-digit days and hours are fine, as the test above shows.
  struct Row {
    std::vector<std::string> args;
    std::string error;
  } rows[] = {
      {{"online", "r", "05-Feb-2021T10:30", e, "k"}, startMsg("05-Feb-2021T10:30")},
      {{"online", "r", s, "10-February-21T15:00", "k"}, endMsg("10-February-21T15:00")},
      {{"online", "r", "05-February-2021T10:3", e, "k"}, startMsg("05-February-2021T10:3")},
      {{"online", "r", s, "10-February-2021T24:00", "k"}, endMsg("10-February-2021T24:00")},
      {{"online", "r", s + " ", e, "k"}, startMsg(s + " ")},
      {{"online", "r", "30-February-2021T10:30", e, "k"}, startMsg("30-February-2021T10:30")},
      {{"online", "r", "005-February-2021T10:30", e, "k"}, startMsg("005-February-2021T10:30")},
      {{"scan", "r", s, "10-February-2021 15:00"}, endMsg("10-February-2021 15:00")},
      // The times are checked before the options.
      {{"online", "r", "x", e, "k", "-c", "yes"}, startMsg("x")},
      {{"online", "r", s, e, "k", "-c", "yes"},
       "keypairwithoutcerts can only be one of 'true' or 'false'"},
      {{"test", "r", s, e, "k", "--keypair-type", "rsa"},
       "keypair-type can only be one of 'STANDARD' or 'GPG'"},
      {{"online", "r", s, e, "k", "-m", "-1"}, "max signatures has to be a positive number"},
      {{"online", "r", s, e, "k", "-m", "many"}, "max signatures has to be a positive number"},
      {{"offline", "r", s, e, "k", "-s", "done"},
       "status can only be one of 'pending' or 'approved'"},
      {{"scan", "r", s, e, "-s", "closed"}, "status can only be one of 'pending' or 'approved'"},
      {{"online", "r", s, e, "k", "--purpose", "scan"},
       "invalid purpose specified - scan. possible options are SIGN,SCAN_SIGN"},
      {{"online", "r", s, e, "k", "--purpose", "scan_sign", "-p", "P"},
       "software project is not allowed for SCAN_SIGN and SCAN releases"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    fake->reset();
    teams(false);
    // The rows leave out "create", which is put in front here.
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = run(args, "America/New_York");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.error + "\n");
    EXPECT_THAT(calls(fake->requests()), ElementsAre("GET /settings"));
  }

  // A wrong count of arguments is refused before anything is asked.
  fake->reset();
  // The keypair argument is missing, leaving three arguments where four are required. Unlike the
  // rows above, this is caught before the settings read.
  const auto missing = run({"create", "online", "r", s, e});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_THAT(missing.err, ::testing::StartsWith(
                               "\"sigil release create online\" requires exactly 4 arguments."));
  EXPECT_TRUE(fake->requests().empty());
}

// With teams on, an offline release takes two steps: it is created first, then an approval request
// is filed for it.
TEST_F(ReleaseCreate, OfflineReleasesOfTeamAccountsFileAnApprovalRequest) {
  const std::vector<std::string> offline = {
      "create", "offline", "rel", "05-February-2021T10:30", "10-February-2021T15:00", "k1"};
  // Works on a copy, so the plain command line stays without a team for the other cases.
  const auto withTeam = [&] {
    std::vector<std::string> args = offline;
    args.insert(args.end(), {"-t", "team-typed"});
    return args;
  };

  // Without a team: refused after the settings read, before anything is created.
  teams(true);
  auto result = run(offline);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "team-id parameter is mandatory for offline releases because team is enabled for this "
            "account\n");
  // The list ends at the settings read, which shows that no release was left behind by the
  // refusal.
  EXPECT_THAT(calls(fake->requests()), ElementsAre("GET /settings"));

  // A blank team id is no team.
  fake->reset();
  teams(true);
  std::vector<std::string> blank = offline;
  blank.insert(blank.end(), {"--team-id", "  "});
  // No route for creating is set up here; the calls below confirm that none was needed.
  EXPECT_EQ(run(blank).exitStatus, 1);
  EXPECT_THAT(calls(fake->requests()), ElementsAre("GET /settings"));

  // With a team: the request names the new release and the team the service gave it.
  fake->reset();
  teams(true);
  fake->addRoute({"POST", kReleasesPath, std::nullopt, {{200, kCreated}}});
  fake->addRoute({"POST", kApprovalRequestPath, std::nullopt, {{200, ""}}});
  result = run(withTeam());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "rel-new-1");
  auto requests = fake->requests();
  // The order is forced by the data: the approval request needs the release ID and the team from
  // the answer to the create request.
  ASSERT_THAT(calls(requests), ElementsAre("GET /settings", "POST /release-windows/",
                                           "POST /multi-person-approval/request"));
  // The typed team goes into the create request, whereas the approval request takes team.id from
  // the service's answer.
  EXPECT_EQ(json::parse(requests[1].body)["team_id"], "team-typed");
  EXPECT_EQ(json::parse(requests[2].body), json({{"resource_id", "rel-new-1"},
                                                 {"approval_type", "OFFLINE_RELEASE_WINDOW"},
                                                 {"team_id", "team-of-release"}}));

  // A refused filing fails the run and prints no ID, though the release was created.
  fake->reset();
  teams(true);
  fake->addRoute({"POST", kReleasesPath, std::nullopt, {{200, kCreated}}});
  fake->addRoute({"POST", kApprovalRequestPath, std::nullopt, {{409, "already pending"}}});
  result = run(withTeam());
  EXPECT_EQ(result.exitStatus, 1);
  // The ID is printed only once the filing has succeeded, so here it stays out of the output
  // although the service has already returned it.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "failed to create multi person approval request: status_code=409, message=already "
            "pending, nested_error=<nil>\n");
  // No further request follows the refused one, so the command does not try to undo the created
  // release.
  EXPECT_THAT(calls(fake->requests()), ElementsAre("GET /settings", "POST /release-windows/",
                                                   "POST /multi-person-approval/request"));

  // Other types of team accounts need no approval request.
  fake->reset();
  teams(true);
  fake->addRoute({"POST", kReleasesPath, std::nullopt, {{200, kCreated}}});
  std::vector<std::string> online = offline;
  // Index 0 is "create" and index 1 the type of release; the rest of the command line is the same.
  online[1] = "online";
  result = run(online);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The run also succeeds without a team ID, which is mandatory for offline releases alone.
  EXPECT_THAT(calls(fake->requests()), ElementsAre("GET /settings", "POST /release-windows/"));
}

// Covers the two calls that any create makes: the settings read and the create request.
TEST_F(ReleaseCreate, FailuresOfTheServiceAreReturned) {
  // The settings read first: its failure stops the command before validation.
  fake->addRoute({"GET", kSettingsPath, std::nullopt, {{500, "down"}}});
  // Both times are malformed on purpose. Seeing the settings error instead of a complaint about
  // the start time proves which comes first.
  auto result = run({"create", "online", "r", "bad", "bad", "k"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(
      result.err,
      "failed to fetch account settings: status_code=500, message=down, nested_error=<nil>\n");

  fake->reset();
  teams(false);
  fake->addRoute({"POST", kReleasesPath, std::nullopt, {{400, "overlapping window"}}});
  // The input is valid, so the refusal comes from the service and its message is passed through in
  // the error.
  result = run({"create", "test", "r", "05-February-2021T10:30", "10-February-2021T15:00", "k"});
  EXPECT_EQ(result.exitStatus, 1);
  // With no release created there is no ID to print.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "failed to create release: status_code=400, message=overlapping window, "
            "nested_error=<nil>\n");
}

}  // namespace
}  // namespace keyvera::cli::command::release::testing
