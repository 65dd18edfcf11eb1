// The gpg group against the fake service: golden listings and descriptions, the delete question
// on piped input, a key ring that gpg reads, and the requests that generate, update and
// update-access send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"
#include "support/tempdir.hpp"

// The cases name only the members they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace keyvera::cli::command::gpg {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using tests::fakes::FakeAnswer;
using tests::fakes::FakeService;

// Ends with a slash, so a route adds its relative path directly, as in kApi + "gpg-keypairs/m-1".
const std::string kApi = "/quillmark/api/v1/";

// Runs a shell command and returns its standard output byte for byte. A non-zero exit is recorded
// as a failure with the command and its error text, but the test goes on with the output there
// was. Callers put paths in single quotes, so a path must not hold one itself.
std::string sh(const std::string& command) {
  const auto r = platform::process::Run("/bin/sh", {"-c", command});
  EXPECT_EQ(r.exitStatus, 0) << command << "\n" << r.err;
  return r.out;
}

// Compares with testdata/<name>; with UPDATE_GOLDEN set, writes the file instead.
void expectGolden(const std::string& name, const std::string& out) {
  // Just the presence of the variable counts, so an empty value switches the writing on too.
  // Nothing is compared in that mode: a run with it passes whatever the command printed, and the
  // changed golden files have to be read by hand.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    testsupport::writeFile(std::string(TESTDATA_DIR) + "/" + name, out);
    return;
  }
  EXPECT_EQ(out, testsupport::golden(TESTDATA_DIR, name));
}

// The local zone for one scope.
class ZoneScope {
 public:
  // Changes TZ for the whole process, not for one thread. The commands run inside the test
  // process, so they see the zone for as long as this object lives.
  explicit ZoneScope(const char* zone) {
    // The old value is copied into a string before setenv, because the pointer from getenv may no
    // longer be good once the variable changes.
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", zone, 1);
    // The C library keeps the zone it has read; tzset makes it read TZ again. The destructor needs
    // the same call after it puts the old value back.
    tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty TZ mean different things to the C library, so a variable that was
    // absent is removed again and not set to an empty string.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at the time of construction.
  std::optional<std::string> old_;
};

// 2 May 2030, 12:00 UTC.
base::TimePoint fixedNow() {
  // Midnight of the day plus 12 hours. The commands get this function as their clock, and the
  // expiry cases of GenerateChecksAndRequests are built around it: 2 May is accepted as today and
  // 1 May is refused as past. Moving this date means moving those cases.
  return base::TimePoint(std::chrono::sys_days(std::chrono::year(2030) / 5 / 2).time_since_epoch() +
                         std::chrono::hours(12));
}

// Fixture that runs the gpg commands inside the test process. A test registers routes on the fake,
// calls run() with the words of the command line, and then checks the printed text and, through
// bodies(), what the service received. One fake serves the whole suite, so its routes and recorded
// requests have to be cleared between tests, and also between the rows of a table.
class GpgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    // Points the command context at the fake before any command is built from it.
    io.ctx.SetClient(testsupport::clientForFake(*fake));
  }
  // The words start with "gpg", since the group is placed under a root command. The command tree
  // is built anew on each call, so option values of one run do not reach the next. With no input
  // given, standard input is already at its end.
  testsupport::CommandRun run(const std::vector<std::string>& args, const std::string& input = "") {
    io.in.str(input);
    // str() replaces the text but leaves the stream's state flags. After a run that read to the
    // end, the next read would fail at once without clear().
    io.in.clear();
    return testsupport::runUnderRoot(io, NewGPGCommand(io.ctx, fixedNow), args);
  }
  // Returns the parsed bodies of the requests with this method, in the order the fake lists them.
  // Requests with other methods are passed over, so a test can count PUTs without minding the GET
  // before them.
  std::vector<json> bodies(const std::string& method) const {
    std::vector<json> out;
    for (const auto& r : fake->requests()) {
      if (r.method == method) {
        // An empty body becomes a JSON null, because parse would throw on empty text. A body that
        // is not JSON still throws and fails the test.
        out.push_back(r.body.empty() ? json() : json::parse(r.body));
      }
    }
    return out;
  }
  // Static, because gtest makes a new fixture object for each test while the service has to
  // outlive them. It is null outside the span between SetUpTestSuite and TearDownTestSuite.
  static inline std::unique_ptr<FakeService> fake;
  testsupport::StreamContext io;
};

// The three items differ in what the listing has to work from: an RSA key with a size and no
// curve, a subkey with a curve, no size and a parent ID, and a key with a lower-case algorithm
// that has both curve and size.
TEST_F(GpgTest, ListGolden) {
  const json items = json::array({
      {{"id", "m-1"},
       {"alias", "release"},
       {"key_alg", "RSA"},
       {"key_size", 3072},
       {"key_status", "ONLINE"},
       {"key_type", "PRODUCTION"},
       {"key_storage", "DISK"},
       {"keygrip", "AAAA"},
       {"fingerprint", "F1"}},
      {{"id", "s-1"},
       {"alias", "release-sub"},
       {"key_alg", "EdDSA"},
       {"curve", "Ed25519"},
       {"key_status", "OFFLINE"},
       {"key_type", "TEST"},
       {"key_storage", "HSM"},
       {"keygrip", "BBBB"},
       {"fingerprint", "F2"},
       {"parent_gpg_keypair_id", "m-1"}},
      {{"id", "m-2"},
       {"alias", "lower"},
       {"key_alg", "ecdsa"},
       {"curve", "P-256"},
       {"key_size", 256},
       {"key_status", "ONLINE"},
       {"key_type", "PRODUCTION"},
       {"key_storage", "DISK"},
       {"keygrip", "CCCC"},
       {"fingerprint", "F3"}},
  });
  // The route is for limit=100 although the command is given --size 5, so the option is not
  // expected to become the page limit of the request. The total of 3 equals the number of items,
  // so one page holds the whole list.
  fake->addRoute({"GET",
                  kApi + "gpg-keypairs",
                  "limit=100&offset=0",
                  {{200, json{{"items", items}, {"total", 3}}.dump()}}});
  const auto result = run({"gpg", "keypair", "ls", "--size", "5"});
  ASSERT_TRUE(result.ok) << result.error;
  expectGolden("list.golden", result.out);
}

// The expiry instant is chosen so that the zone changes the day: 23:59 UTC on 10 May is 05:29 on
// 11 May in Kolkata, which is five and a half hours ahead. A describe that ignored the local zone
// would print the same text for both.
TEST_F(GpgTest, DescribeGoldenInTwoZones) {
  // Fills nearly every part of the description, with two users but an empty group list, so the
  // golden files also fix how an empty list is shown beside a filled one.
  const json full = {
      {"id", "m-1"},
      {"alias", "release"},
      {"key_alg", "ECDSA"},
      {"curve", "P-384"},
      {"key_status", "ONLINE"},
      {"key_type", "PRODUCTION"},
      {"key_storage", "HSM"},
      {"users", {{{"id", "u-1"}, {"name", "Ann"}}, {{"id", "u-2"}, {"name", "Bo"}}}},
      {"groups", json::array()},
      {"team", {{"id", "t-1"}, {"name", "Release"}}},
      {"keygrip", "AAAA"},
      {"fingerprint", "F1"},
      {"can_sign", true},
      {"public_key", "-----BEGIN PGP PUBLIC KEY BLOCK-----"},
      {"user_id_list", {{{"name", "Ann"}, {"comment", "ci"}, {"email", "ann@example.org"}}}},
      {"hsm_partition_details",
       {{"id", "hp-1"},
        {"display_name", "Vault"},
        {"security_level", "FIPS_140_2_L3"},
        {"hsm_provider", {{"name", "Luna"}}}}},
      {"expiry_type", "ON_SPECIFIC_DATE"},
      {"expire_on", "2024-05-10T23:59:00Z"}};
  // Only a few fields and a parent ID, to fix what describe prints for a subkey when users, team,
  // partition and expiry are absent from the answer.
  const json bare = {{"id", "s-1"},
                     {"alias", "sub"},
                     {"key_alg", "RSA"},
                     {"key_size", 4096},
                     {"parent_gpg_keypair_id", "m-1"}};
  fake->addRoutes({{"GET", kApi + "gpg-keypairs/m-1", {}, {{200, full.dump()}}},
                   {"GET", kApi + "gpg-keypairs/s-1", {}, {{200, bare.dump()}}}});
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    // Has to stand before the run and lives to the end of the loop body, so the old zone is back
    // before the next pass sets its own.
    ZoneScope scope(zone);
    const auto result = run({"gpg", "kp", "describe", "m-1"});
    ASSERT_TRUE(result.ok) << result.error;
    // The first letter is enough to tell the two zones apart. A third zone in the list would need
    // its own file name here.
    expectGolden(std::string("describe-") + (zone[0] == 'U' ? "utc" : "kolkata") + ".golden",
                 result.out);
  }
  // Runs after the zone has been restored. This keypair has no expire_on, so its golden file does
  // not depend on the zone of the machine.
  const auto result = run({"gpg", "keypair", "d", "s-1"});
  ASSERT_TRUE(result.ok) << result.error;
  expectGolden("describe-bare.golden", result.out);
}

// Feeds the answer through standard input and checks three things together: the error, the exact
// text printed, and whether a DELETE reached the service.
TEST_F(GpgTest, DeleteAsksOnStandardInput) {
  // The whole text is compared, line ends included. It is printed once for each run; after an
  // unclear answer only the short "Please enter Y or N" line follows.
  const std::string question =
      "WARNING:\n- If you delete a subkey, you will no longer be able to sign with this subkey.\n- "
      "If you delete a master key, you will no longer be able to add user IDs, issue new "
      "subkeys, revoke associated subkeys, or revoke this master key.\n\nAre you sure you want "
      "to delete the key? [y/n]\n";
  struct Case {
    std::vector<std::string> extra;
    std::string input;
    bool deleted;
    std::string error;
    std::string out;  // after the question
  };
  // The first row shows that blanks and case are ignored. In the third, "yes" and the empty line
  // are each refused, giving two reminders before "y" is taken. "N" is a normal end without an
  // error, while input that ends before an answer gives EOF. In the last row the final "y" has no
  // line end and is not taken as consent, so nothing is deleted.
  const std::vector<Case> cases = {
      {{}, " Y \n", true, "", "GPG Keypair deleted.\n"},
      {{}, "N\n", false, "", ""},
      {{},
       "yes\n\ny\n",
       true,
       "",
       "Please enter Y or N\nPlease enter Y or N\nGPG Keypair deleted.\n"},
      {{}, "", false, "EOF", ""},
      {{}, "maybe\ny", false, "EOF", "Please enter Y or N\n"},  // a last line without its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Clears the requests of the row before; otherwise the count below would add up over the rows.
    fake->reset();
    fake->addRoute({"DELETE", kApi + "gpg-keypairs/g-1", {}, {{200, ""}}});
    const auto result = run({"gpg", "keypair", "delete", "g-1"}, c.input);
    EXPECT_EQ(result.ok, c.error.empty());
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.out, question + c.out);
    // The point of the test: a refusal or an early end of input must leave the service without any
    // request at all.
    EXPECT_EQ(fake->requests().size(), c.deleted ? 1u : 0u);
  }
  // --force never reads: closed input deletes without a question.
  fake->reset();
  fake->addRoute({"DELETE", kApi + "gpg-keypairs/g-1", {}, {{200, ""}}});
  // run() gives empty input by default, which ends in EOF when the question is asked, so success
  // here shows that nothing was read.
  const auto forced = run({"gpg", "keypair", "del", "g-1", "--force"});
  ASSERT_TRUE(forced.ok) << forced.error;
  EXPECT_EQ(forced.out, "GPG Keypair deleted.\n");
  EXPECT_EQ(fake->requests().size(), 1u);
}

// Uses the real gpg program to make the ring and to read the downloaded file back, so both the
// bytes and their use as a key ring are covered. The later part reuses that file as the earlier
// ring that a failed download must not touch.
TEST_F(GpgTest, KeyringThatGpgReadsAndFailuresThatLeaveTheOldOne) {
  testsupport::TempDir home;
  const std::string gpg = "gpg --batch --homedir '" + home.str() + "' ";
  // Batch mode with an empty passphrase lets gpg make the key without asking. The separate home
  // directory keeps the keys away from the user's own ring.
  sh(gpg +
     "--passphrase '' --quick-gen-key 'Ann <ann@example.org>' ed25519 sign never 2>/dev/null");
  sh(gpg + "--passphrase '' --quick-gen-key 'Bo <bo@example.org>' rsa2048 sign never 2>/dev/null");
  // Without --armor the export is binary, so the string may hold zero bytes. It is compared as a
  // whole string below and never as C text.
  const std::string ring = sh(gpg + "--export");
  const std::string path = "/quillmark/api/v1/gpg-keypairs/gpg-keyring";
  FakeAnswer binary(200, ring);
  // The ring is served as raw bytes and not as JSON, which is what the other answers in these
  // tests carry.
  binary.contentType = "application/octet-stream";
  // The IDs are expected as a repeated id parameter, in the order of the arguments.
  fake->addRoute({"GET", path, "id=m-1&id=m-2", {binary}});

  testsupport::TempDir out;
  const std::string file = out.join("pubring.gpg");
  auto result = run({"gpg", "kr", "download", "m-1", "m-2", "-f", file});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.out, "");
  // Compares every byte, so a text conversion or a cut at a zero byte on the way to the file would
  // show here.
  EXPECT_EQ(testsupport::readFile(file), ring);
  const std::string shown =
      sh("gpg --batch --homedir '" + out.str() + "' --show-keys '" + file + "'");
  EXPECT_THAT(shown, HasSubstr("Ann <ann@example.org>"));
  EXPECT_THAT(shown, HasSubstr("Bo <bo@example.org>"));
  testsupport::TempDir other;
  // gpg writes its import summary to standard error, hence 2>&1. Run is called directly because
  // only the count matters here, and the fresh home makes both keys new, so the count must be 2.
  EXPECT_THAT(platform::process::Run("/bin/sh", {"-c", "gpg --batch --homedir '" + other.str() +
                                                           "' --import '" + file + "' 2>&1"})
                  .out,
              HasSubstr("imported: 2"));

  // A refused or dropped download leaves the earlier ring byte for byte, and no temporary.
  for (const FakeAnswer& answer : {FakeAnswer(500, "down"), FakeAnswer::Dropped()}) {
    fake->reset();
    fake->addRoute({"GET", path, {}, {answer}});
    result = run({"gpg", "keyring", "download", "m-1", "-f", file});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(testsupport::readFile(file), ring);
    // The directory must hold just pubring.gpg. A temporary file left behind would make the count
    // 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.str()),
                            std::filesystem::directory_iterator()),
              1);
  }
  // The directory is not made; the error names the user's path.
  const std::string missing = out.join("no-such-dir") + "/pubring.gpg";
  result = run({"gpg", "keyring", "download", "m-1", "-f", missing});
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.error, HasSubstr(missing));
  // Checks that the failed run did not create the folder on its way to the error.
  EXPECT_FALSE(std::filesystem::exists(out.join("no-such-dir")));

  // No keypair ID is given, so the command has to stop at the argument count.
  result = run({"gpg", "keyring", "download"});
  EXPECT_THAT(result.error, HasSubstr("requires at least 1 argument."));
}

// Table of generate calls. A row either names an error, and then no request may be sent, or the
// exact body of the POST. The end of the test covers the second step, the access call, when it
// fails.
TEST_F(GpgTest, GenerateChecksAndRequests) {
  fake->addRoutes(
      {{"POST", kApi + "gpg-keypairs", {}, {{200, R"({"id":"g-new"})"}}},
       {"PUT", kApi + "gpg-keypairs/g-new/access-management", {}, {{200, R"({"id":"g-new"})"}}}});
  // Base command line for the rows that make a master key. The uid gives its parts out of order
  // and has a comma inside the comment: "ci, nightly" must stay one value, because what follows
  // that comma does not start a new part.
  const std::vector<std::string> master = {"gpg",
                                           "keypair",
                                           "generate",
                                           "rel",
                                           "--gpg-key-type",
                                           "MASTER",
                                           "--uids",
                                           "name=Ann,email=ann,comment=ci, nightly"};
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    // True puts the row's options after the master command line, false after a plain "generate"
    // without a key type.
    bool master;
    std::string error;  // empty: the request is `body`
    json body;
    // Whether a PUT to access-management must follow the POST. With the default restricted access
    // and no users or groups there is nothing to send, so it stays false for most rows.
    bool accessCall = false;
  };
  // The uid from the command line as it must arrive in the request, with its comment in one piece.
  const json ann = {{"name", "Ann"}, {"comment", "ci, nightly"}, {"email", "ann"}};
  // Some traced rows: "eddsa" is sent as typed, but its P-384 is replaced by Ed25519. For the
  // subkey, "2-may-2030" becomes 23:59 UTC of that day, which is still after the fixed noon, and
  // "on_specific_date" goes out in capitals. Its --restricted=false drops limit_access from the
  // body and makes the access call happen. "hsm" in small letters does not count as HSM storage,
  // so the partition ID is refused. A TEST key refuses even NO_EXPIRY.
  const std::vector<Case> cases = {
      {"defaults",
       {},
       true,
       "",
       {{"alias", "rel"},
        {"key_alg", "RSA"},
        {"alg_properties", {{"key_size", 3072}}},
        {"key_type", "PRODUCTION"},
        {"key_storage", "DISK"},
        {"status", "ONLINE"},
        {"user_id_list", {ann}},
        {"can_sign", true},
        {"limit_access", true}}},
      {"NO is sent",
       {"--can-sign", "no"},
       true,
       "",
       {{"alias", "rel"},
        {"key_alg", "RSA"},
        {"alg_properties", {{"key_size", 3072}}},
        {"key_type", "PRODUCTION"},
        {"key_storage", "DISK"},
        {"status", "ONLINE"},
        {"user_id_list", {ann}},
        {"can_sign", false},
        {"limit_access", true}}},
      {"eddsa on Ed25519",
       {"--key-alg", "eddsa", "--curve", "P-384"},
       true,
       "",
       {{"alias", "rel"},
        {"key_alg", "eddsa"},
        {"alg_properties", {{"curve", "Ed25519"}}},
        {"key_type", "PRODUCTION"},
        {"key_storage", "DISK"},
        {"status", "ONLINE"},
        {"user_id_list", {ann}},
        {"can_sign", true},
        {"limit_access", true}}},
      {"subkey, expiry, open access",
       {"--master-gpg-keypair-id", "m-1", "--expiry-type", "on_specific_date", "--expire-on",
        "2-may-2030", "--restricted=false"},
       false,
       "",
       {{"alias", "rel"},
        {"key_alg", "RSA"},
        {"alg_properties", {{"key_size", 3072}}},
        {"key_type", "PRODUCTION"},
        {"key_storage", "DISK"},
        {"status", "ONLINE"},
        {"master_key_id", "m-1"},
        {"can_sign", true},
        {"expiry_type", "ON_SPECIFIC_DATE"},
        {"expire_on", "2030-05-02T23:59:00Z"}},
       true},
      {"no master", {}, false, "master-gpg-keypair-id is required for SUB GPG keypair generation"},
      {"bad alg", {"--key-alg", "DSA"}, true, "invalid value \"DSA\" provided in key-alg"},
      {"rsa size", {"--key-size", "0"}, true, "provide a valid key-size for RSA key"},
      {"ecdsa curve",
       {"--key-alg", "ECDSA", "--curve", " "},
       true,
       "provide a valid curve for ECDSA key"},
      {"storage case",
       {"--key-storage", "hsm", "--hsm-partition-id", "p"},
       true,
       "HSM Partition ID allowed only for HSM key-storage"},
      {"can-sign", {"--can-sign", "maybe"}, true, "invalid value \"maybe\" provided in can-sign"},
      {"uids on sub",
       {"--master-gpg-keypair-id", "m", "--uids", "name=a,comment=b,email=c"},
       false,
       "uids can only be supplied with MASTER keypair generation"},
      {"two-part uid",
       {"--uids", "name=a,email=b"},
       true,
       "invalid uid \"name=a,email=b\", must be of type "
       "\"name=<user_name>,comment=<comment>,email=<user_email_id>\""},
      {"test expiry",
       {"--key-type", "TEST", "--expiry-type", "NO_EXPIRY"},
       true,
       "TEST keypairs cannot have an expiry type"},
      {"no cert expiry",
       {"--expiry-type", "ON_CERTIFICATE_EXPIRY"},
       true,
       "expiry type can only be one of - NO_EXPIRY | ON_SPECIFIC_DATE"},
      {"date needs type",
       {"--expire-on", "2-May-2030"},
       true,
       "expire on should only be provided for keys that expire on a specific date"},
      {"type needs date",
       {"--expiry-type", "ON_SPECIFIC_DATE"},
       true,
       "expire on should be provided for keys that expire on a specific date"},
      {"numeric month",
       {"--expiry-type", "ON_SPECIFIC_DATE", "--expire-on", "02-05-2030"},
       true,
       "incorrectly formatted expire on: 02-05-2030, refer command help for exact time format"},
      {"yesterday",
       {"--expiry-type", "ON_SPECIFIC_DATE", "--expire-on", "1-May-2030"},
       true,
       "expire on cannot be before today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // reset() drops the routes along with the requests, so both routes are registered again for
    // each row.
    fake->reset();
    fake->addRoutes(
        {{"POST", kApi + "gpg-keypairs", {}, {{200, R"({"id":"g-new"})"}}},
         {"PUT", kApi + "gpg-keypairs/g-new/access-management", {}, {{200, R"({"id":"g-new"})"}}}});
    // The short form gives no --gpg-key-type, and the "no master" row shows that this is treated
    // as a SUB key.
    std::vector<std::string> args =
        c.master ? master : std::vector<std::string>{"gpg", "keypair", "gen", "rel"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto result = run(args);
    if (!c.error.empty()) {
      EXPECT_EQ(result.error, c.error);
      // The checks must come before any call: a refused option may not leave a keypair behind on
      // the service.
      EXPECT_TRUE(fake->requests().empty());
      continue;
    }
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.out, "g-new\n");
    const auto posts = bodies("POST");
    ASSERT_EQ(posts.size(), 1u);
    // JSON objects compare without regard to key order, but an extra or a missing field fails.
    // This is how the rows prove that an option that was not given is left out.
    EXPECT_EQ(posts[0], c.body);
    EXPECT_EQ(bodies("PUT").size(), c.accessCall ? 1u : 0u);
  }
  // A failed access step: the keypair exists, its ID is not printed, the line has no end.
  fake->reset();
  fake->addRoutes({{"POST", kApi + "gpg-keypairs", {}, {{200, R"({"id":"g-new"})"}}},
                   {"PUT", kApi + "gpg-keypairs/g-new/access-management", {}, {{403, "no"}}}});
  std::vector<std::string> args = master;
  // A named user makes the access non-empty, so the second call is made although access is
  // restricted by default.
  args.push_back("--users=u-1");
  const auto result = run(args);
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.out, ::testing::StartsWith("Update of Keypair Access Failed with error : "));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("g-new")));
  EXPECT_NE(result.out.back(), '\n');
}

// Update sends just the fields whose options were given. The first row has no options and still
// sends a request, with an empty object as its body.
TEST_F(GpgTest, UpdateRequests) {
  struct Case {
    std::vector<std::string> extra;
    json body;
  };
  // "NO" and "yes" become booleans and "offline" is sent in capitals. The part names of a uid are
  // read without regard to case and in any order, and a repeated --uids keeps the order of the
  // command line.
  const std::vector<Case> cases = {
      {{}, json::object()},
      {{"--can-sign", "NO"}, {{"can_sign", false}}},
      {{"--can-sign", "yes", "--key-status", "offline", "--alias", "n"},
       {{"alias", "n"}, {"status", "OFFLINE"}, {"can_sign", true}}},
      {{"--uids", "Name=A,comment=x,email=a", "--uids", "email=b,name=B,comment=y"},
       {{"user_id_list",
         {{{"name", "A"}, {"comment", "x"}, {"email", "a"}},
          {{"name", "B"}, {"comment", "y"}, {"email", "b"}}}}}},
      // TEST keys are no concern of update.
      {{"--expiry-type", "no_expiry"}, {{"expiry_type", "NO_EXPIRY"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    fake->reset();
    fake->addRoute({"PUT", kApi + "gpg-keypairs/g-1", {}, {{200, R"({"id":"g-1"})"}}});
    std::vector<std::string> args = {"gpg", "keypair", "edit", "g-1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto result = run(args);
    // ASSERT leaves the whole test at the first failed row, so the later rows are not run then.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.out, "g-1\n");
    ASSERT_EQ(bodies("PUT").size(), 1u);
    EXPECT_EQ(bodies("PUT")[0], c.body);
  }
  EXPECT_EQ(run({"gpg", "keypair", "update", "g-1", "--key-status", "gone"}).error,
            "invalid value \"gone\" provided in key-status");
  // "mail" is not one of the three part names. The message quotes the uid as it was typed.
  EXPECT_EQ(run({"gpg", "keypair", "update", "g-1", "--uids", "name=a,comment=b,mail=c"}).error,
            "invalid uid \"name=a,comment=b,mail=c\", must be of type "
            "\"name=<user_name>,comment=<comment>,email=<user_email_id>\"");
}

// update-access works in update mode: the operation option decides how the users and groups are
// computed, and the request is sent even when the access it computes is empty (outside update
// mode, after generate, an empty restricted access sends nothing).
TEST_F(GpgTest, UpdateAccessAlwaysSendsInUpdateMode) {
  // The ID and the alias differ on purpose, so the path of a request tells which of the two the
  // command used.
  const json detail = {{"id", "g-id"},
                       {"alias", "release"},
                       {"users", {{{"id", "u-1"}}, {{"id", "u-2"}}}},
                       {"groups", {{{"id", "gr-1"}}}}};
  struct Case {
    std::string name;
    std::vector<std::string> options;
    json body;  // users and groups sorted; null: nothing is sent
    std::string error;
  };
  // What an empty restricted access looks like: both flags, with users and groups left out and not
  // sent as empty arrays.
  const json restricted = {{"limited", true}, {"limit_access", true}};
  // Traced from u-1, u-2 and gr-1: adding u-2 and u-3 gives u-1, u-2, u-3, with u-2 once. Removing
  // u-1 and the absent u-9 leaves u-2 without an error. Overwriting with u-3 drops the old users
  // and the old group as well. --restricted=false leaves out both flags.
  const std::vector<Case> cases = {
      {"overwrite by default",
       {"--users", "u-3"},
       {{"users", {"u-3"}}, {"limited", true}, {"limit_access", true}}},
      {"overwrite with nothing", {"--operation", "overwrite"}, restricted},
      {"add",
       {"--operation", "add", "--users", "u-2,u-3", "--groups", "gr-2"},
       {{"users", {"u-1", "u-2", "u-3"}},
        {"groups", {"gr-1", "gr-2"}},
        {"limited", true},
        {"limit_access", true}}},
      {"ADD reads as add",
       {"--operation", "ADD", "--users", "u-3", "--restricted=false", "--team-id", "t-1"},
       {{"users", {"u-1", "u-2", "u-3"}}, {"groups", {"gr-1"}}, {"team_id", "t-1"}}},
      {"remove, one not there",
       {"--operation", "remove", "--users", "u-1,u-9"},
       {{"users", {"u-2"}}, {"groups", {"gr-1"}}, {"limited", true}, {"limit_access", true}}},
      {"remove everything",
       {"--operation", "remove", "--users", "u-1,u-2", "--groups", "gr-1"},
       restricted},
      {"unknown operation", {"--operation", "append"}, nullptr, "Modify Operation not supported"},
  };
  // Orders the two lists, so that the rows check which members are sent and not their sequence. It
  // works on a copy, as the argument is taken by value.
  const auto sorted = [](json body) {
    for (const char* key : {"users", "groups"}) {
      // Without this check, body[key] would add a null entry for a missing list, and the
      // comparison with the expected body would fail.
      if (body.contains(key)) {
        std::sort(body[key].begin(), body[key].end());
      }
    }
    return body;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    // The access call goes to the keypair as the argument names it.
    fake->addRoutes({{"GET", kApi + "gpg-keypairs/release", {}, {{200, detail.dump()}}},
                     {"PUT",
                      kApi + "gpg-keypairs/release/access-management",
                      {},
                      {{200, R"({"id":"g-id"})"}}}});
    std::vector<std::string> args = {"gpg", "keypair", "update-access", "release"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    EXPECT_EQ(result.error, c.error);
    const auto puts = bodies("PUT");
    // Only the PUT is ruled out for the unknown operation; a GET before the refusal would not fail
    // the row.
    if (c.body.is_null()) {
      EXPECT_TRUE(puts.empty());
      continue;
    }
    EXPECT_EQ(result.out, "g-id\n");
    EXPECT_EQ(puts.size(), 1u);
    // The count above is an EXPECT, so the rows that follow still run; this guard keeps puts[0]
    // from being read when there is none.
    if (!puts.empty()) {
      EXPECT_EQ(sorted(puts[0]), c.body);
    }
  }
}

// Here the PUT goes to the ID found in the detail, g-id, while the GET uses the alias from the
// argument. The request carries the complete new list, not the change to it.
TEST_F(GpgTest, UpdateUids) {
  const json detail = {{"id", "g-id"},
                       {"alias", "release"},
                       {"user_id_list",
                        {{{"name", "A"}, {"comment", "x"}, {"email", "a"}},
                         {{"name", "B"}, {"comment", "y"}, {"email", "b"}},
                         {{"name", "C"}, {"comment", "z"}, {"email", "c"}}}}};
  const json a = {{"name", "A"}, {"comment", "x"}, {"email", "a"}};
  const json b = {{"name", "B"}, {"comment", "y"}, {"email", "b"}};
  const json c = {{"name", "C"}, {"comment", "z"}, {"email", "c"}};
  // The one uid that is not in the detail, used both as a new entry and as something that cannot
  // be removed.
  const json d = {{"name", "D"}, {"comment", "w"}, {"email", "d"}};
  struct Case {
    std::string operation;
    std::vector<std::string> uids;
    std::string out;
    std::string error;
    json list;  // null: nothing is sent
  };
  // "add" appends without looking for duplicates, so A ends up in the list twice. "remove" reports
  // each uid and skips the unknown one. Removing all three prints the lines for them but then
  // fails, since a master key must keep a uid. "Add" is refused: the operation is matched by case
  // here, unlike in update-access.
  const std::vector<Case> cases = {
      {"overwrite",
       {"name=D,comment=w,email=d"},
       "UIDs updated for master key alias : release",
       "",
       {d}},
      {"add",
       {"name=A,comment=x,email=a"},
       "UIDs updated for master key alias : release",
       "",
       {a, b, c, a}},
      {"remove",
       {"name=B,comment=y,email=b", "name=D,comment=w,email=d"},
       "Removing the User ID : B (y) <b> from GPG keypair\n"
       "User ID : D (w) <d> is not associated with the keypair\n"
       "UIDs updated for master key alias : release",
       "",
       {a, c}},
      {"remove",
       {"name=A,comment=x,email=a", "name=B,comment=y,email=b", "name=C,comment=z,email=c"},
       "Removing the User ID : A (x) <a> from GPG keypair\n"
       "Removing the User ID : B (y) <b> from GPG keypair\n"
       "Removing the User ID : C (z) <c> from GPG keypair\n",
       "removing these UIDs would leave master key alias release without any UID; nothing was "
       "changed",
       nullptr},
      {"Add", {"name=A,comment=x,email=a"}, "", "Provided operation is invalid", nullptr},
  };
  for (const Case& k : cases) {
    // The number of uids is part of the trace because two rows share the operation "remove".
    SCOPED_TRACE(k.operation + " " + std::to_string(k.uids.size()));
    fake->reset();
    fake->addRoutes({{"GET", kApi + "gpg-keypairs/release", {}, {{200, detail.dump()}}},
                     {"PUT", kApi + "gpg-keypairs/g-id", {}, {{200, R"({"id":"g-id"})"}}}});
    std::vector<std::string> args = {"gpg",     "keypair",     "update-uids",
                                     "release", "--operation", k.operation};
    // Each uid gets an option of its own, as its parts are themselves separated by commas.
    for (const std::string& uid : k.uids) {
      args.push_back("--uids");
      args.push_back(uid);
    }
    const auto result = run(args);
    EXPECT_EQ(result.error, k.error);
    EXPECT_EQ(result.out, k.out);
    const auto puts = bodies("PUT");
    if (k.list.is_null()) {
      EXPECT_TRUE(puts.empty());
    } else {
      ASSERT_EQ(puts.size(), 1u);
      EXPECT_EQ(puts[0], json({{"user_id_list", k.list}}));
    }
  }
  fake->reset();
  // No route is registered after the reset, and none is needed: the empty list is refused before
  // the keypair is even looked up.
  EXPECT_EQ(run({"gpg", "keypair", "edit-uids", "release"}).error, "Uid list cannot be empty");
  EXPECT_TRUE(fake->requests().empty());
}

}  // namespace
}  // namespace keyvera::cli::command::gpg
