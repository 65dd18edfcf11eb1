// `logs ls` against the fake service: the requests each option set sends, client-side paging over
// the service's pages of 100, the period cut from an injected clock, and the golden tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/types/time.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "cli/command/logs/formatter.hpp"
#include "cli/command/logs/logs.hpp"
#include "fakes/fake_service.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"

namespace keyvera::cli::command::logs {
namespace {

using ::testing::HasSubstr;
using tests::fakes::FakeService;

// The fake's routes and the expected request strings are both built from these two constants, so
// they must match the paths the command itself requests.
constexpr const char* kSignaturesPath = "/quillmark/api/v1/signatures";
constexpr const char* kAuditPath = "/quillmark/api/v1/audit-log";

// Wednesday 6 March 2024, 10:00:00 UTC.
const base::TimePoint kNow = std::chrono::sys_seconds{std::chrono::seconds{1709719200}};

// A page of signature logs numbered from `first`, created at the given instants (RFC 3339).
std::string signaturePage(int first, const std::vector<std::string>& times) {
  // Starting from an explicit array matters for an empty `times`: a default json value would dump
  // as null, while this gives "items":[].
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < times.size(); ++i) {
    // Inside an array, a braced list of pairs that each begin with a string becomes one object.
    // With `first` 100, the third entry gets the id "s102".
    items.push_back({{"id", "s" + std::to_string(first + static_cast<int>(i))},
                     {"created_on", times[i]},
                     {"signing_status", "SUCCESS"}});
  }
  return nlohmann::json{{"items", items}}.dump();
}

// The default count equals the limit=100 that the command sends, so the result is a page with no
// room left. `fullPage(100, 10)` is a short second page holding s100 to s109. All entries share
// one instant, since the tests using this helper pass no period.
std::string fullPage(int first, std::size_t count = 100) {
  return signaturePage(first, std::vector<std::string>(count, "2024-03-05T14:07:09Z"));
}

// The ids in the first column of a table, header left out.
std::vector<std::string> ids(const std::string& table) {
  // `pos` rests on the newline before the line being read, at first the one that ends the header.
  // A trailing newline therefore adds no empty id, and text without a newline gives an empty list.
  std::vector<std::string> out;
  std::size_t pos = table.find('\n');
  while (pos != std::string::npos && pos + 1 < table.size()) {
    const std::size_t end = table.find('\n', pos + 1);
    const std::string line = table.substr(pos + 1, end - pos - 1);
    // The id ends at the first space, so this works only for ids without spaces. A line with no
    // space is taken whole.
    out.push_back(line.substr(0, line.find(' ')));
    pos = end;
  }
  return out;
}

// Sets the process's time zone for the lifetime of the object and puts the former state back at
// the end. The variable belongs to the whole process, so an instance must be a named local that
// outlives the run it is meant for.
class TZ {
 public:
  explicit TZ(const char* zone) {
    // The old value is copied because the storage that getenv points to may change with the next
    // setenv.
    if (const char* old = std::getenv("TZ")) {
      saved_ = old;
    }
    setenv("TZ", zone, 1);
    // The C library may go on using the zone it has already loaded until tzset reads the variable
    // again.
    tzset();
  }
  ~TZ() {
    // An unset variable is kept apart from an empty one, because an empty TZ is not the same as
    // having none: the first means UTC, the second the system's own zone.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// One fake service is shared by the whole suite, while `io` is new for each test because gtest
// builds a fixture object per test. Tests that run the command several times reset the fake
// themselves between runs and register their routes again.
class LogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    // What an earlier test left in the shared fake must be gone before this test compares exact
    // request lists.
    fake->reset();
    io.ctx.SetClient(testsupport::clientForFake(*fake));
  }
  // Each call builds a new command, so option values parsed in one run cannot reach the next. The
  // clock is fixed at kNow, which makes the period limits repeatable.
  testsupport::CommandRun run(const std::vector<std::string>& args) {
    return testsupport::runUnderRoot(io, NewLogsCommand(io.ctx, [] { return kNow; }), args);
  }
  // Serves `pages` at offsets 0, 1, ... and an empty page after them.
  static void servePages(const char* path, const std::vector<std::string>& pages) {
    // One answer per request in order, whatever the query: the queries are asserted apart.
    std::vector<tests::fakes::FakeAnswer> answers;
    for (const std::string& page : pages) {
      answers.push_back({200, page});
    }
    // The empty page marks the end of the list for the command. A short page does not: after a
    // page of five entries the command still asks for offset 1. Offsets count service pages, not
    // entries.
    answers.push_back({200, R"({"items":[]})"});
    fake->addRoute({"GET", path, {}, answers});
  }
  // The query is compared as sent, undecoded, so the order of the parameters and the encoding of a
  // space as "+" are checked too.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& request : fake->requests()) {
      out.push_back(request.path + "?" + request.rawQuery);
    }
    return out;
  }
  static inline std::unique_ptr<FakeService> fake;
  testsupport::StreamContext io;
};

TEST_F(LogsTest, GoldenTablesInTheOffsetTheServiceSent) {
  for (const char* verb : {"ls", "list"}) {
    SCOPED_TRACE(verb);
    // Answers are handed out in request order, so the second verb needs its pages registered
    // afresh to see the same data as the first.
    fake->reset();
    servePages(kSignaturesPath, {testsupport::golden(TESTDATA_DIR, "signature-page.json")});
    servePages(kAuditPath, {testsupport::golden(TESTDATA_DIR, "audit-page.json")});
    // Without --type the command lists signature logs, so this run must use the signature route
    // and its table.
    const auto signatures = run({"logs", verb});
    ASSERT_TRUE(signatures.ok) << signatures.error;
    EXPECT_EQ(signatures.out, testsupport::golden(TESTDATA_DIR, "signature-ls.golden"));
    const auto audit = run({"logs", verb, "--type", "audit"});
    ASSERT_TRUE(audit.ok) << audit.error;
    EXPECT_EQ(audit.out, testsupport::golden(TESTDATA_DIR, "audit-ls.golden"));
  }
}

// Which requests each option set sends, and which entries it shows.
TEST_F(LogsTest, RequestsAndTheEntriesShown) {
  const std::string sig = std::string(kSignaturesPath) + "?";
  const std::string audit = std::string(kAuditPath) + "?";
  // Client-side paging skips (page - 1) * size entries. Page 2 of 60 covers entries 60 to 119; the
  // list ends at s109, so 50 are shown after the third, empty answer. Page 3 of 10 ends at entry
  // 29, within the first 100. For the largest 64-bit page number the product does not fit in 64
  // bits, and the expected result is still an empty table.
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> pages;  // served in order, then an empty page
    std::vector<std::string> queries;
    std::vector<std::string> shown;  // first and last id shown; empty: header only
    // Checked apart from `shown`, which names only the two ends, so a table that lost an entry in
    // the middle still fails.
    std::size_t count;
  } rows[] = {
      {"defaults: a full page asks for the next one too",
       {},
       {fullPage(0), fullPage(100)},
       {sig + "limit=100&offset=0", sig + "limit=100&offset=1"},
       {"s0", "s99"},
       100},
      {"page 3 of 10: one service page covers it",
       {"--page", "3", "--size", "10"},
       {fullPage(0)},
       {sig + "limit=100&offset=0"},
       {"s20", "s29"},
       10},
      {"a page past a short list: header only",
       {"--page", "2", "--size", "10"},
       {fullPage(0, 5)},
       {sig + "limit=100&offset=0", sig + "limit=100&offset=1"},
       {},
       0},
      {"the last partial page",
       {"--page", "2", "--size", "60"},
       {fullPage(0), fullPage(100, 10)},
       {sig + "limit=100&offset=0", sig + "limit=100&offset=1", sig + "limit=100&offset=2"},
       {"s60", "s109"},
       50},
      {"a huge page fetches up to the first empty page and shows nothing",
       {"--page", "9223372036854775807", "--size", "100"},
       {fullPage(0), fullPage(100)},
       {sig + "limit=100&offset=0", sig + "limit=100&offset=1", sig + "limit=100&offset=2"},
       {},
       0},
      {"signature filters",
       {"--status", "failed", "--dynamic-key-id", "dk 1", "--release-id", "rw-7"},
       {fullPage(0, 1)},
       {sig + "limit=100&offset=0&release_window_id=rw-7&signing_status=FAILED&unique_key_id=dk+1",
        sig + "limit=100&offset=1&release_window_id=rw-7&signing_status=FAILED&unique_key_id=dk+1"},
       {"s0", "s0"},
       1},
      {"success in upper case",
       {"--status", "success"},
       {},
       {sig + "limit=100&offset=0&signing_status=SUCCESS"},
       {},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake->reset();
    servePages(kSignaturesPath, row.pages);
    std::vector<std::string> args = {"logs", "ls"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = run(args);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(queries(), row.queries);
    const auto shown = ids(result.out);
    EXPECT_EQ(shown.size(), row.count);
    // The count above already reports a wrongly empty table. The guard keeps front() and back()
    // from being called on an empty vector, which is undefined.
    if (!row.shown.empty() && !shown.empty()) {
      EXPECT_EQ(shown.front(), row.shown[0]);
      EXPECT_EQ(shown.back(), row.shown[1]);
    }
    // The header is expected for an empty result too.
    EXPECT_TRUE(result.out.starts_with("ID   ")) << result.out;
  }

  // The same option is worded differently per log type: "failed" is sent as signing_status=FAILED
  // for signatures but as status=FAILURE for audit. The key and release filters apply to
  // signatures alone, so the last row sends neither and raises no error.
  struct AuditRow {
    std::vector<std::string> args;
    std::string query;
  } auditRows[] = {
      {{"--status", "failed"}, audit + "limit=100&offset=0&status=FAILURE"},
      {{"--status", "success"}, audit + "limit=100&offset=0&status=SUCCESS"},
      {{"--dynamic-key-id", "dk", "--release-id", "rw"}, audit + "limit=100&offset=0"},
  };
  for (const AuditRow& row : auditRows) {
    SCOPED_TRACE(row.query);
    fake->reset();
    // With no pages given, the first answer is already the empty one, so each row sends exactly
    // one request.
    servePages(kAuditPath, {});
    std::vector<std::string> args = {"logs", "ls", "--type", "audit"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = run(args);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(queries(), std::vector<std::string>{row.query});
  }
}

// Rows with several bad values fix the order of the checks: page, size, type, status, period. The
// first row breaks three rules and must report the page alone. Allowed words are case-sensitive,
// so "Audit", "FAILED" and "Today" are refused.
TEST_F(LogsTest, ValidationInOrderBeforeAnyRequest) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  } rows[] = {
      {{"--page", "0", "--size", "0", "--type", "x"}, "page number should be greater than 0"},
      {{"--page", "-3"}, "page number should be greater than 0"},
      {{"--size", "0", "--type", "x"}, "page size should be between 1 and 100"},
      {{"--size", "101"}, "page size should be between 1 and 100"},
      {{"--type", "Audit", "--status", "x"}, "only signature|audit allowed for type"},
      {{"--status", "FAILED", "--period", "x"}, "only all|success|failed allowed for status"},
      {{"--period", "year"}, "only all|today|week|month allowed for period"},
      {{"--period", "Today"}, "only all|today|week|month allowed for period"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    std::vector<std::string> args = {"logs", "ls"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = run(args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(result.out, "");
  }
  // The fake is not reset inside the loop, so this one check covers every row above.
  EXPECT_TRUE(fake->requests().empty());

  const auto stray = run({"logs", "ls", "extra"});
  EXPECT_FALSE(stray.ok);
  EXPECT_THAT(stray.error, ::testing::StartsWith("\"sigil logs ls\" accepts no arguments."));
}

// The period starts at 00:00 UTC of the local date: east of UTC the local date may already be
// tomorrow, so "today" keeps nothing of the current day's entries.
TEST_F(LogsTest, PeriodsCountFromTheLocalDate) {
  // Newest first, relative to kNow (Wednesday 10:00 UTC).
  const std::string page = signaturePage(0, {
                                                "2024-03-06T10:00:00Z",       // now
                                                "2024-03-06T09:00:00Z",       // an hour ago
                                                "2024-03-06T05:30:00+05:30",  // 00:00 UTC today
                                                "2024-03-05T23:00:00Z",       // yesterday
                                                "2024-03-04T00:00:00Z",       // Monday 00:00
                                                "2024-03-03T10:00:00Z",       // Sunday
                                                "2024-03-01T00:00:00Z",       // first of month
                                                "2024-02-27T10:00:00Z",       // last month
                                            });
  // "today" keeps three entries in Los Angeles because 05:30+05:30 is exactly 00:00 UTC and the
  // start itself counts as inside. The week starts on Monday 4 March and keeps five, the month on
  // the 1st and keeps seven. One request is enough once an entry older than the start turns up,
  // which relies on the newest-first order; "all" has no such stop and reads on to the empty page.
  struct Row {
    const char* zone;
    const char* period;
    std::size_t kept;
    std::size_t requests;
  } rows[] = {
      // Local Wednesday 02:00.
      {"America/Los_Angeles", "today", 3, 1},
      {"America/Los_Angeles", "week", 5, 1},
      {"America/Los_Angeles", "month", 7, 1},
      {"America/Los_Angeles", "all", 8, 2},
      // Local Thursday 00:00: today starts after every entry.
      {"Pacific/Kiritimati", "today", 0, 1},
      {"Pacific/Kiritimati", "week", 5, 1},
      {"Pacific/Kiritimati", "month", 7, 1},
      {"UTC", "today", 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.period);
    // The zone must be in place before the command works out the local date, and is restored at
    // the end of each row.
    const TZ zone(row.zone);
    fake->reset();
    servePages(kSignaturesPath, {page});
    const auto result = run({"logs", "ls", "--period", row.period});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(ids(result.out).size(), row.kept) << result.out;
    EXPECT_EQ(fake->requests().size(), row.requests);
  }

  // A month start on a Monday at the turn of a month: Sunday 1 September 2024, 12:00 UTC.
  {
    const TZ zone("UTC");
    fake->reset();
    servePages(kAuditPath, {R"({"items":[{"id":"a1","timestamp":"2024-09-01T00:00:00Z"},)"
                            R"({"id":"a2","timestamp":"2024-08-31T23:59:59Z"}]})"});
    // Weeks begin on Monday, so this Sunday still belongs to the week of 26 August and both
    // entries stay. The month begins that same day at 00:00 UTC, which keeps a1 on the limit and
    // drops a2, one second earlier.
    const base::TimePoint sunday = std::chrono::sys_seconds{std::chrono::seconds{1725192000}};
    // The fixture's `run` is tied to kNow, so the command is built here with its own clock.
    const auto week =
        testsupport::runUnderRoot(io, NewLogsCommand(io.ctx, [sunday] { return sunday; }),
                                  {"logs", "ls", "--type", "audit", "--period", "week"});
    ASSERT_TRUE(week.ok) << week.error;
    EXPECT_EQ(ids(week.out), (std::vector<std::string>{"a1", "a2"}));  // Monday 26 August
    fake->reset();
    servePages(kAuditPath, {R"({"items":[{"id":"a1","timestamp":"2024-09-01T00:00:00Z"},)"
                            R"({"id":"a2","timestamp":"2024-08-31T23:59:59Z"}]})"});
    const auto month =
        testsupport::runUnderRoot(io, NewLogsCommand(io.ctx, [sunday] { return sunday; }),
                                  {"logs", "ls", "--type", "audit", "--period", "month"});
    ASSERT_TRUE(month.ok) << month.error;
    EXPECT_EQ(ids(month.out), std::vector<std::string>{"a1"});
  }
}

TEST_F(LogsTest, AFailingLaterPagePrintsNothing) {
  // The first answer holds 100 good entries and the second fails. Nothing may reach the output, so
  // the table must be written only after every needed page has arrived.
  fake->addRoute({"GET",
                  kSignaturesPath,
                  {},
                  {{200, fullPage(0)}, {500, R"({"message":"database unavailable"})"}}});
  const auto result = run({"logs", "ls"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.error, HasSubstr("failed to list Signature logs"));
  EXPECT_THAT(result.error, HasSubstr("status_code=500"));
  // Exactly two requests: the failed one is not repeated.
  EXPECT_EQ(fake->requests().size(), 2u);
}

TEST(LogsRow, TimesAndJSON) {
  struct Row {
    const char* received;
    const char* shown;
  } rows[] = {
      {"2024-03-05T14:07:09Z", "05 Mar 2024 14:07:09 +0000"},
      {"2024-03-05T19:37:09.999+05:30", "05 Mar 2024 19:37:09 +0530"},
      {"2023-12-31T23:59:59-08:00", "31 Dec 2023 23:59:59 -0800"},
      {"2024-09-01T00:00:00-00:30", "01 Sep 2024 00:00:00 -0030"},
      {"0001-01-01T00:00:00Z", "01 Jan 0001 00:00:00 +0000"},
  };
  for (const Row& row : rows) {
    // Times keep the offset they came with and are not converted. A fraction is cut, not rounded,
    // so 09.999 stays 09. The minus sign of -00:30 survives although its hour is zero, and the
    // year is padded to four digits.
    EXPECT_EQ(formatLogTime(api::types::TimeStamp::parse(row.received)), row.shown);
  }

  api::types::SignatureLog log;
  log.ID = "sig-1";
  // Eight raw bytes, not hex text. Base64 turns them into twelve characters, with one "=" because
  // the last group has only two bytes.
  log.Hash = std::string("\xab\xcd\xef\x12\x34\x56\x78\x90", 8);
  log.CreatedOn = api::types::TimeStamp::parse("2024-03-05T14:07:09Z");
  const signatureLogContext row(false, log);
  EXPECT_EQ(row.Hash(), "q83vEjRWeJA=");
  // Fields left unset still appear, as empty strings, and the keys are in alphabetical order.
  EXPECT_EQ(
      formatter::MarshalJSON(&row),
      R"({"Account":"","ClientIP":"","CreatedBy":"","CreatedOn":"05 Mar 2024 14:07:09 +0000",)"
      R"("Hash":"q83vEjRWeJA=","ID":"sig-1","KeypairAlias":"","SigAlg":"",)"
      R"("SignatureType":"","SigningStatus":""})");
}

}  // namespace
}  // namespace keyvera::cli::command::logs
