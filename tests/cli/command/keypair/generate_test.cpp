// `keypair generate` and `generate-cert` run as sigil processes against the fake service: the
// request bodies they send, the checks that send nothing, the team check and the access update
// after creation, and expiry dates measured against the real UTC date under far-apart zones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/sprintf.hpp"
#include "base/time.hpp"
#include "cli/command/keypair/process_fixture.hpp"

namespace keyvera::testsupport {
namespace {

using nlohmann::json;

// Starts the real executable for each command line and judges it by exit status, both output
// streams and the requests the fake service recorded. A creation normally takes up to three calls:
// settings are read for the team check, the keypair is posted, and the access update follows when
// there is something to change. routes() answers all three. Table tests that look at single
// requests clear the fake before each case and then add the routes again; the refusal test keeps
// one record over all its cases. Bodies are compared as parsed JSON, whole, so an extra member
// fails as surely as a missing one.
const std::string kKeypairs = apiPath("keypairs");
// The ID in this path must stay the one that the creation route returns, because the command
// builds the access path from that reply.
const std::string kAccess = apiPath("keypairs/kp-1/access-management");

class GenerateTest : public SigilProcessTest {
 protected:
  // The settings text decides whether the team check applies. Any accessStatus but 200 refuses the
  // access update alone; the creation still succeeds.
  void routes(const std::string& settings, int accessStatus = 200) const {
    fake->addRoutes(
        {{"POST", kKeypairs, {}, {{200, R"({"id":"kp-1","users":[]})"}}},
         {"GET", apiPath("settings"), {}, {{200, settings}}},
         {"PUT", kAccess, {}, {{accessStatus, accessStatus == 200 ? "{}" : "denied"}}}});
  }
};

// A date as the option takes it: 5-May-2030.
std::string optionDate(std::chrono::sys_days day) {
  // Months count from 1 and the name table from 0, hence the minus one: May is month 5 and reads
  // entry 4. The day is not padded.
  const std::chrono::year_month_day d(day);
  return base::sprintf("%d-%s-%d", static_cast<unsigned>(d.day()),
                       base::kMonthNames[static_cast<unsigned>(d.month()) - 1],
                       static_cast<int>(d.year()));
}

// The form the service gets: the expiry falls at 23:59:00 UTC of the chosen day, with month and
// day padded to two digits, so 5 May 2030 becomes 2030-05-05T23:59:00Z.
std::string wireDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day d(day);
  return base::sprintf("%04d-%02d-%02dT23:59:00Z", static_cast<int>(d.year()),
                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

// The command knows just the profile's ID, but sends the other members too, as empty strings and
// nulls. The exact comparison needs them here.
const json kCertProfile = {{"id", "cp-1"},
                           {"name", ""},
                           {"status", ""},
                           {"ca_certificate_profile", nullptr},
                           {"cc_certificate_profile", nullptr}};

TEST_F(GenerateTest, RequestBodies) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    json body;
  };
  // What a bare "rsa k1" sends. Options left out add no member of their own: there is no status,
  // expiry or partition here.
  const json rsaK1 = {{"alias", "k1"},
                      {"key_alg", "RSA"},
                      {"properties", {{"key_size", 3072}}},
                      {"key_type", "PRODUCTION"},
                      {"key_storage", "DISK"},
                      {"key_modal_type", "STATIC"}};
  // Works on a copy, so rsaK1 stays intact for the next case. update replaces top-level members
  // whole: a new "properties" takes the place of the old object and is not merged into it.
  auto with = [](json base, const json& extra) {
    base.update(extra);
    return base;
  };
  // The rows pin down what is dropped and what is normalised. mldsa and slhdsa send neither
  // key_storage nor the partition; profile ignores even a bogus expiry type. " TRUE " is trimmed
  // and read in any case. A false auto_renew is sent, whereas a false default_cert is left out.
  // Without --generate-cert the certificate options are not checked at all, so "--auto-renew yes"
  // passes here, although it is refused once a certificate is asked for.
  const std::vector<Case> cases = {
      {"rsa defaults", {"rsa", "k1"}, rsaK1},
      {"rsa size, offline, hsm partition",
       {"rsa", "k1", "--key-size", "4096", "-o", "--key-storage", "HSM", "--hsm-partition-id",
        "p-1", "-m", "DYNAMIC"},
       with(rsaK1, {{"properties", {{"key_size", 4096}}},
                    {"status", "OFFLINE"},
                    {"key_storage", "HSM"},
                    {"hsm_partition_id", "p-1"},
                    {"key_modal_type", "DYNAMIC"}})},
      {"ecdsa defaults",
       {"ecdsa", "e1"},
       {{"alias", "e1"},
        {"key_alg", "ECDSA"},
        {"properties", {{"curve", "P256"}}},
        {"key_type", "PRODUCTION"},
        {"key_storage", "DISK"},
        {"key_modal_type", "STATIC"}}},
      {"eddsa test key",
       {"eddsa", "d1", "--key-type", "TEST"},
       {{"alias", "d1"},
        {"key_alg", "EdDSA"},
        {"properties", {{"curve", "Ed25519"}}},
        {"key_type", "TEST"},
        {"key_storage", "DISK"},
        {"key_modal_type", "STATIC"}}},
      {"mldsa ignores the partition",
       {"mldsa", "m1", "--level", "MLDSA44", "--hsm-partition-id", "p-1"},
       {{"alias", "m1"},
        {"key_alg", "MLDSA"},
        {"properties", {{"level", "MLDSA44"}}},
        {"key_type", "PRODUCTION"},
        {"key_modal_type", "STATIC"}}},
      {"slhdsa upper-cases key type and modal type",
       {"slhdsa", "s1", "--key-type", "production", "-m", "dynamic", "--hsm-partition-id", "p"},
       {{"alias", "s1"},
        {"key_alg", "SLHDSA"},
        {"properties", {{"level", "SHA2-128s"}}},
        {"key_type", "PRODUCTION"},
        {"key_modal_type", "DYNAMIC"}}},
      {"profile ignores expiry and partition",
       {"profile", "p1", "prof-1", "--expiry-type", "bogus", "--expire-on", "x",
        "--hsm-partition-id", "p"},
       {{"alias", "p1"}, {"profile_id", "prof-1"}, {"key_modal_type", "STATIC"}}},
      {"specific date in any case",
       {"rsa", "k1", "--expiry-type", "on_specific_date", "--expire-on", "5-may-2030"},
       with(rsaK1, {{"expiry_type", "ON_SPECIFIC_DATE"}, {"expire_on", "2030-05-05T23:59:00Z"}})},
      {"upper-case month, two-digit day",
       {"rsa", "k1", "--expiry-type", "ON_SPECIFIC_DATE", "--expire-on", "05-MAY-2030"},
       with(rsaK1, {{"expiry_type", "ON_SPECIFIC_DATE"}, {"expire_on", "2030-05-05T23:59:00Z"}})},
      {"specific date without a date",
       {"rsa", "k1", "--expiry-type", "ON_SPECIFIC_DATE"},
       with(rsaK1, {{"expiry_type", "ON_SPECIFIC_DATE"}})},
      {"certificate with the keypair's alias",
       {"rsa", "k1", "--generate-cert", "--cert-profile-id", "cp-1", "--auto-renew", " TRUE ",
        "--custom-fields", "team=ops"},
       with(rsaK1, {{"generate_certificate", true},
                    {"certificate_generate_request",
                     {{"certificate_profile", kCertProfile},
                      {"alias", "k1"},
                      {"default_cert", true},
                      {"auto_renew", true},
                      {"custom_fields", {{{"metadata_id", "team"}, {"value", "ops"}}}}}}})},
      {"certificate with its own alias, not default",
       {"ecdsa", "e1", "--generate-cert", "--cert-profile-id", "cp-1", "--cert-alias", "c1",
        "--set-as-default-cert=false", "--auto-renew", "false"},
       {{"alias", "e1"},
        {"key_alg", "ECDSA"},
        {"properties", {{"curve", "P256"}}},
        {"key_type", "PRODUCTION"},
        {"key_storage", "DISK"},
        {"key_modal_type", "STATIC"},
        {"generate_certificate", true},
        {"certificate_generate_request",
         {{"certificate_profile", kCertProfile}, {"alias", "c1"}, {"auto_renew", false}}}}},
      {"certificate options without generate-cert",
       {"rsa", "k1", "--cert-profile-id", "cp-1", "--auto-renew", "yes"},
       rsaK1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // onlyBody below expects a single creation, so the requests of the case before must go first.
    fake->reset();
    // Teams are off because these cases give no --team-id: with teams on, a restricted keypair,
    // which is the default, would be refused.
    routes(teamSettings(false));
    std::vector<std::string> args = {"keypair", "generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "kp-1\n");
    EXPECT_EQ(onlyBody("POST", kKeypairs), c.body);
    // Restricted with no users or groups: the service's default access stays.
    EXPECT_TRUE(requestsTo("PUT", kAccess).empty());
  }
}

TEST_F(GenerateTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // rsa, ecdsa, eddsa and mldsa take the key type in capitals only. slhdsa raises it to capitals
  // first, so its failing row needs "prod", and its "test" row gets as far as the expiry check.
  // The slhdsa level, in contrast, must match exactly. An --expire-on without the matching expiry
  // type is refused for a TEST key with the same message as for others.
  const std::vector<Case> cases = {
      {{"generate", "rsa", " "}, "supply a valid value for keypair alias"},
      {{"generate", "rsa", "k", "--key-type", "production"},
       "only PRODUCTION|TEST allowed for key-type"},
      {{"generate", "ecdsa", "k", "--key-type", "production"},
       "only PRODUCTION|TEST allowed for key-type"},
      {{"generate", "eddsa", "k", "--key-type", "production"},
       "only PRODUCTION|TEST allowed for key-type"},
      {{"generate", "mldsa", "k", "--key-type", "production"},
       "only PRODUCTION|TEST allowed for key-type"},
      {{"generate", "slhdsa", "k", "--key-type", "prod"},
       "only PRODUCTION|TEST allowed for key-type"},
      {{"generate", "rsa", "k", "--key-storage", "hsm"}, "only HSM|DISK allowed for key-storage"},
      {{"generate", "ecdsa", "k", "--hsm-partition-id", "p", "--key-type", "TEST"},
       "HSM Partition ID allowed only for HSM key-storage"},
      {{"generate", "eddsa", "k", "--key-storage", "HSM", "--key-type", "TEST"},
       "TEST keypair can not be generated on HSM, only DISK is allowed"},
      {{"generate", "slhdsa", "k", "--key-type", "test", "--expiry-type", "NO_EXPIRY"},
       "TEST keypairs cannot have an expiry type"},
      {{"generate", "rsa", "k", "--key-type", "TEST", "--expire-on", "5-May-2030"},
       "expire on should only be provided for keys that expire on a specific date"},
      {{"generate", "mldsa", "k", "--expire-on", "5-May-2030"},
       "expire on should only be provided for keys that expire on a specific date"},
      {{"generate", "rsa", "k", "--expiry-type", "bogus"},
       "expiry type can only be one of - NO_EXPIRY | ON_CERTIFICATE_EXPIRY | ON_SPECIFIC_DATE"},
      {{"generate", "mldsa", "k", "--level", "MLDSA99"},
       "MLDSA44|MLDSA65|MLDSA87 allowed for level"},
      {{"generate", "slhdsa", "k", "--level", "sha2-128s"},
       "SHA2-128s|SHA2-128f|SHA2-192s|SHA2-192f|SHA2-256s|SHA2-256f|SHAKE-128s|SHAKE-128f|"
       "SHAKE-192s|SHAKE-192f|SHAKE-256s|SHAKE-256f allowed for level"},
      {{"generate", "rsa", "k", "--generate-cert"}, "cert-profile-id required for cert generation"},
      {{"generate", "rsa", "k", "--generate-cert", "--cert-profile-id", "c", "--auto-renew", "yes"},
       "Invalid value provided for Auto-renew(valid values are true/false)"},
      {{"generate", "profile", " ", "prof"}, "Keypair Alias cannot be empty"},
      {{"generate", "profile", "a", "\t"}, "Keypair Profile ID cannot be empty"},
      {{"generate-cert", "kp-1", "--cert-alias", "  "}, "supply a valid value for cert alias"},
      {{"gen-cert", "kp-1", "--cert-alias", "c"}, "cert-profile-id required for cert generation"},
      {{"generate-cert", "kp-1", "--cert-alias", "c", "--cert-profile-id", "p", "--auto-renew",
        "maybe"},
       "Invalid value provided for Auto-renew(valid values are true/false)"},
  };
  // The routes are there and teams are on, so a case that slipped past its check would reach the
  // service and show up in its request list.
  routes(teamSettings(true));
  for (const Case& c : cases) {
    // The second argument is the algorithm for "generate" and the keypair ID for the certificate
    // commands; the message tells apart rows that share it.
    SCOPED_TRACE(c.args[1] + " " + c.error);
    std::vector<std::string> args = {"kp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    // The whole stream is compared: a refused value prints its message alone, without usage text.
    EXPECT_EQ(result.err, c.error + "\n");
  }
  // One check for all the runs above, which works because the loop does not reset the fake. Even
  // the settings request of the team check must come after these validations.
  EXPECT_TRUE(fake->requests().empty());

  // A missing alias is caught by the argument count, before the alias check that the blank alias
  // in the first row meets. More text follows this message, so just its start is compared.
  const auto noAlias = run({"keypair", "generate", "rsa"});
  EXPECT_EQ(noAlias.exitStatus, 1);
  EXPECT_THAT(noAlias.err,
              ::testing::StartsWith("\"sigil keypair generate rsa\" requires exactly 1 argument."));
}

TEST_F(GenerateTest, TeamCheckAndAccessAfterCreation) {
  struct Case {
    std::string name;
    bool teams;
    std::vector<std::string> options;
    json teamId;  // the creation's team_id, null when absent
    json access;  // the access update, null when none is sent
  };
  // Where the team goes depends on the restriction. Restricted, with teams on, it is part of the
  // creation and no update follows. Open, it is left out of the creation and sent in the access
  // update instead. With teams off it is dropped. Users and groups always travel in the update,
  // and a restricted keypair adds the two limit flags there. Empty list entries vanish: "u1,,u2"
  // gives u1 and u2.
  const std::vector<Case> cases = {
      {"teams off, team given: dropped", false, {"--team-id", "t1"}, nullptr, nullptr},
      {"teams on, team given", true, {"--team-id", "t1"}, "t1", nullptr},
      {"teams on, open keypair: no team, access opened",
       true,
       {"--restricted=false", "--team-id", "t1"},
       nullptr,
       {{"team_id", "t1"}}},
      {"teams off, open keypair with users",
       false,
       {"--restricted=false", "--users", "u1,,u2", "--groups", "g1"},
       nullptr,
       {{"users", {"u1", "u2"}}, {"groups", {"g1"}}}},
      {"restricted with users",
       false,
       {"--users", "u1"},
       nullptr,
       {{"users", {"u1"}}, {"limited", true}, {"limit_access", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    routes(teamSettings(c.teams));
    std::vector<std::string> args = {"keypair", "generate", "ecdsa", "e1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "kp-1\n");
    const json body = onlyBody("POST", kKeypairs);
    // An absent member is read as null to match the table. The test for presence has to come
    // first, since indexing a const object with a missing key is undefined.
    EXPECT_EQ(body.contains("team_id") ? body["team_id"] : json(nullptr), c.teamId);
    const auto access = requestsTo("PUT", kAccess);
    // Null in the table means that no update may be sent at all, not that an empty one is
    // expected.
    if (c.access.is_null()) {
      EXPECT_TRUE(access.empty());
    } else {
      // Stops the test here when the count is wrong, so that the next line does not index an empty
      // list.
      ASSERT_EQ(access.size(), 1u);
      EXPECT_EQ(json::parse(access[0].body), c.access);
    }
  }
}

TEST_F(GenerateTest, TeamCheckFailuresCreateNothing) {
  // Teams are on and the keypair is restricted by default, so leaving out --team-id is enough to
  // be refused.
  routes(teamSettings(true));
  const auto noTeam = run({"keypair", "generate", "rsa", "k1"});
  EXPECT_EQ(noTeam.exitStatus, 1);
  EXPECT_EQ(noTeam.err,
            "team for keypairs is enabled so either supply a valid team-id or set restricted to "
            "false\n");
  // The creation route exists and would have answered, so an empty list shows that the command
  // stopped by itself.
  EXPECT_TRUE(requestsTo("POST", kKeypairs).empty());

  fake->reset();
  // Just the settings route this time, and it fails. An unknown team state counts as a failure,
  // not as "teams off".
  fake->addRoute({"GET", apiPath("settings"), {}, {{500, "boom"}}});
  const auto failed = run({"keypair", "generate", "mldsa", "m1"});
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_THAT(failed.err,
              ::testing::StartsWith("failed to check if team is enabled for keypairs mapping: "));
  // The service's own status and message must survive inside the wrapped error.
  EXPECT_THAT(failed.err, ::testing::HasSubstr("status_code=500, message=boom"));
  EXPECT_TRUE(requestsTo("POST", kKeypairs).empty());
}

// The keypair exists once created: a refused access update is reported and the ID still follows,
// on the same line, with success.
TEST_F(GenerateTest, FailedAccessUpdateStillSucceeds) {
  // The 403 applies to the access update alone. An open keypair with a user is what makes the
  // command send that update.
  routes(teamSettings(false), 403);
  const auto result =
      run({"keypair", "generate", "rsa", "k1", "--restricted=false", "--users", "u1"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "Update of Keypair Access Failed with error : status_code=403, message=denied, "
            "nested_error=<nil>kp-1\n");
  // The failure text goes to standard output, in front of the ID, and not to standard error. Exit
  // status 0 tells the caller that the keypair was created.
  EXPECT_EQ(result.err, "");
}

TEST_F(GenerateTest, GenerateCertSendsToTheGivenKeypair) {
  // The slash in "kp/1" must arrive as %2F, so that the ID stays one path segment. No settings
  // route is registered: this command goes straight to the certificate request without a team
  // check.
  fake->addRoute(
      {"POST", apiPath("keypairs/kp%2F1/certificates"), {}, {{200, R"({"id":"cert-9"})"}}});
  const auto result = run({"keypair", "generate-cert", "kp/1", "--cert-alias", "c1",
                           "--cert-profile-id", "cp-1", "--set-as-default-cert=false"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "cert-9\n");
  // default_cert is absent because it was switched off, auto_renew and custom_fields because they
  // were not given.
  EXPECT_EQ(onlyBody("POST", apiPath("keypairs/kp%2F1/certificates")),
            json({{"certificate_profile", kCertProfile}, {"alias", "c1"}}));
}

// "Today" is the UTC date, whatever the machine's zone: 14 hours east and 11 hours west of UTC
// the local date differs from it for part of every day.
TEST_F(GenerateTest, ExpiryDatesAgainstTheUtcDate) {
  // system_clock counts from the Unix epoch in UTC, so rounding down to days gives the UTC date
  // whatever zone the test itself runs in.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const auto yesterday = today - std::chrono::days(1);
  struct Case {
    std::string date;
    std::string wire;   // the expire_on sent, empty when refused
    std::string error;  // the refusal
  };
  const std::string format = ", refer command help for exact time format";
  // The month must be a full English name, in any case, so "5-Sep-2030" fails. Dates must exist:
  // 29 February passes in 2032, a leap year, and fails in 2031. A trailing space is not trimmed,
  // and the message repeats the input with that space.
  const std::vector<Case> cases = {
      {optionDate(today), wireDate(today), ""},
      {optionDate(yesterday), "", "expire on cannot be before today"},
      {"29-february-2032", "2032-02-29T23:59:00Z", ""},
      {"31-April-2030", "", "incorrectly formatted expire on: 31-April-2030" + format},
      {"29-February-2031", "", "incorrectly formatted expire on: 29-February-2031" + format},
      {"5-Sep-2030", "", "incorrectly formatted expire on: 5-Sep-2030" + format},
      {"2030-05-05", "", "incorrectly formatted expire on: 2030-05-05" + format},
      {"5-May-2030 ", "", "incorrectly formatted expire on: 5-May-2030 " + format},
  };
  // A local date would go wrong in one zone or the other. At 12:00 UTC it is already 02:00
  // tomorrow in Kiritimati, so today would be refused; at 05:00 UTC it is still 18:00 yesterday in
  // Pago Pago, so yesterday would be accepted.
  for (const char* zone : {"TZ=Pacific/Kiritimati", "TZ=Pacific/Pago_Pago"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.date);
      fake->reset();
      routes(teamSettings(false));
      // The zone is set in the environment of the started process and leaves the test's own zone
      // alone.
      const auto result = run({"keypair", "generate", "slhdsa", "s1", "--expiry-type",
                               "ON_SPECIFIC_DATE", "--expire-on", c.date},
                              {zone});
      if (c.wire.empty()) {
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, c.error + "\n");
        EXPECT_TRUE(requestsTo("POST", kKeypairs).empty());
      } else {
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // value() returns an empty string when the member is missing, so a lost expiry shows up as
        // a mismatch and not as an exception.
        EXPECT_EQ(onlyBody("POST", kKeypairs).value("expire_on", ""), c.wire);
      }
    }
  }
}

// A group without a subcommand is no error, but its help goes to standard error, so a script
// reading standard output gets nothing. The aliases kp and gen behave like the full names.
TEST_F(GenerateTest, GroupsAloneShowHelpOnStandardError) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"keypair"}, {"kp", "generate"}, {"kp", "gen"}}) {
    const auto result = run(args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, ::testing::HasSubstr("Usage:"));
  }
}

// Hidden from help, still accepted on the command line.
TEST_F(GenerateTest, HelpHidesInheritedOptions) {
  // Help asked for with --help goes to standard output, unlike the help of a bare group.
  const auto profile = run({"keypair", "generate", "profile", "--help"});
  for (const char* hidden : {"--hsm-partition-id", "--expire-on", "--expiry-type"}) {
    EXPECT_THAT(profile.out, ::testing::Not(::testing::HasSubstr(hidden)));
  }
  // Also guards the loop above: the absence checks would pass on empty output, and this one shows
  // that help was printed.
  EXPECT_THAT(profile.out, ::testing::HasSubstr("--cert-profile-id"));
  const auto slhdsa = run({"keypair", "generate", "slhdsa", "--help"});
  EXPECT_THAT(slhdsa.out, ::testing::Not(::testing::HasSubstr("--hsm-partition-id")));
  // slhdsa hides the partition option alone, since it does honour an expiry date.
  EXPECT_THAT(slhdsa.out, ::testing::HasSubstr("--expire-on"));
  const auto rsa = run({"keypair", "generate", "rsa", "--help"});
  // The partition option is hidden per subcommand: hiding it for slhdsa or profile must not remove
  // it from rsa.
  EXPECT_THAT(rsa.out, ::testing::HasSubstr("--hsm-partition-id"));
}

}  // namespace
}  // namespace keyvera::testsupport
