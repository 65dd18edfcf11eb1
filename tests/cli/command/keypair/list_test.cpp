// `keypair ls` and `keypair describe` as sigil processes against the fake: golden outputs over
// keypairs of every algorithm, the paging options, and instants shown in the machine's zone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command/keypair/process_fixture.hpp"
#include "support/fake_client.hpp"

namespace keyvera::testsupport {
namespace {

using nlohmann::json;

// Checks how keypair listings are fetched page by page and printed, and how a single keypair is
// described. A case loads canned answers into the fake shared by the suite, runs the command, then
// compares exit status and output and, for paging, the queries the fake logged. Cases that share a
// test reset the fake first, so that routes and requests of one do not count for the next.
const std::string kKeypairs = apiPath("keypairs");

// A page of `count` small RSA keypairs numbered from `first`, claiming `total`.
std::string page(int first, int count, int total) {
  // Starting from an explicit array keeps a count of 0 as [] in the body; a default json would be
  // dumped as null.
  json items = json::array();
  for (int i = first; i < first + count; ++i) {
    items.push_back({{"id", "kp-" + std::to_string(i)},
                     {"alias", "a" + std::to_string(i)},
                     {"key_alg", "RSA"},
                     {"key_size", 2048}});
  }
  // The total is the caller's claim and need not agree with count: page(0, 100, 50) holds 100 rows
  // and claims 50. The offset and limit fields stay 0 and 100 whatever was asked.
  return json({{"items", items}, {"total", total}, {"offset", 0}, {"limit", 100}}).dump();
}

// The offset counts pages from zero, not rows: --page 2 --size 10 becomes limit=10&offset=1.
// Parameter order matters, because the result is compared with the raw query string.
std::string query(int limit, int offset) {
  return "limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset);
}

// Holds only for a table with one line per keypair under a one-line header. Empty output would
// give -1; the error cases compare the text instead.
int rowsOf(const std::string& out) {
  int lines = 0;
  for (char c : out) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines - 1;  // the header row
}

class ListTest : public SigilProcessTest {};

TEST_F(ListTest, TableGolden) {
  fake->addRoute(
      {"GET", kKeypairs, query(100, 0), {{200, readFile(TESTDATA_DIR "/keypairs-page.json")}}});
  const auto result = run({"keypair", "ls"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectGolden(TESTDATA_DIR, "ls.golden", result.out);

  fake->reset();
  fake->addRoute({"GET", kKeypairs, {}, {{200, R"({"items":[],"total":0})"}}});
  const auto empty = run({"keypair", "list"});
  ASSERT_EQ(empty.exitStatus, 0) << empty.err;
  expectGolden(TESTDATA_DIR, "ls-empty.golden", empty.out);
}

TEST_F(ListTest, Paging) {
  struct Answer {
    std::string query;
    std::string body;
  };
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<Answer> answers;
    std::vector<std::string> queries;  // asked, in order
    int rows;
    std::string error;
  };
  // Without --page, or with a negative one, pages of 100 are fetched until the rows received reach
  // the total or a page comes back empty. A total of 250 takes offsets 0, 1 and 2; with a claimed
  // total of 50 the first 100 rows already exceed it and no second request follows. The size
  // counts only when a positive page is given.
  const std::vector<Case> cases = {
      {"all pages ignore the size",
       {"--size", "5"},
       {{query(100, 0), page(0, 3, 3)}},
       {query(100, 0)},
       3,
       ""},
      {"one page",
       {"--page", "2", "--size", "10"},
       {{query(10, 1), page(10, 10, 40)}},
       {query(10, 1)},
       10,
       ""},
      {"page 0 before size 0",
       {"--page", "0", "--size", "0"},
       {},
       {},
       0,
       "page must be greater than 0 for pagination"},
      {"size 0",
       {"--page", "3", "--size", "0"},
       {},
       {},
       0,
       "size must be greater than 0 for pagination"},
      {"any negative page is all",
       {"--page", "-7"},
       {{query(100, 0), page(0, 2, 2)}},
       {query(100, 0)},
       2,
       ""},
      {"250 as 100/100/50",
       {},
       {{query(100, 0), page(0, 100, 250)},
        {query(100, 1), page(100, 100, 250)},
        {query(100, 2), page(200, 50, 250)}},
       {query(100, 0), query(100, 1), query(100, 2)},
       250,
       ""},
      {"a total above what comes: the empty page ends it",
       {},
       {{query(100, 0), page(0, 100, 500)},
        {query(100, 1), page(100, 100, 500)},
        {query(100, 2), page(0, 0, 500)}},
       {query(100, 0), query(100, 1), query(100, 2)},
       200,
       ""},
      {"a total below what comes",
       {},
       {{query(100, 0), page(0, 100, 50)}},
       {query(100, 0)},
       100,
       ""},
      {"a total that shrinks between pages",
       {},
       {{query(100, 0), page(0, 100, 150)}, {query(100, 1), page(100, 100, 120)}},
       {query(100, 0), query(100, 1)},
       200,
       ""},
      {"filters",
       {"-f", "alias=a0,key_alg=RSA"},
       {{"alias=a0&key_alg=RSA&" + query(100, 0), page(0, 1, 1)}},
       {"alias=a0&key_alg=RSA&" + query(100, 0)},
       1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    for (const Answer& a : c.answers) {
      fake->addRoute({"GET", kKeypairs, a.query, {{200, a.body}}});
    }
    std::vector<std::string> args = {"keypair", "ls"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args);
    std::vector<std::string> asked;
    for (const auto& request : requestsTo("GET", kKeypairs)) {
      asked.push_back(request.rawQuery);
    }
    // Comparing the whole ordered list catches a surplus or repeated request as well as a missing
    // one. For the two refused cases it is empty: the options must be rejected before the service
    // is asked.
    EXPECT_EQ(asked, c.queries);
    if (c.error.empty()) {
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(rowsOf(result.out), c.rows);
    } else {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.error + "\n");
    }
  }
}

// The first page delivers 100 of 200 rows and the second fails. Empty standard output shows that
// rows are held back until the last page has arrived, so a partial table is not mistaken for a
// full one.
TEST_F(ListTest, FailedPagePrintsNothing) {
  fake->addRoutes({{"GET", kKeypairs, query(100, 0), {{200, page(0, 100, 200)}}},
                   {"GET", kKeypairs, query(100, 1), {{500, "down"}}}});
  const auto result = run({"keypair", "ls"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "failed to list keypairs: status_code=500, message=down, nested_error=<nil>\n");
}

TEST_F(ListTest, DescribeGoldenInTheLocalZone) {
  struct Case {
    std::string fixture;
    std::string zone;
    std::string golden;
  };
  const std::vector<Case> cases = {
      {"keypair-full.json", "TZ=UTC", "describe-full-utc.golden"},
      {"keypair-full.json", "TZ=Asia/Kolkata", "describe-full-kolkata.golden"},
      {"keypair-bare.json", "TZ=UTC", "describe-bare.golden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    fake->reset();
    fake->addRoute(
        {"GET", apiPath("keypairs/kp-9"), {}, {{200, readFile(TESTDATA_DIR "/" + c.fixture)}}});
    const auto result = run({"keypair", "desc", "kp-9"}, {c.zone});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    expectGolden(TESTDATA_DIR, c.golden, result.out);
  }

  fake->reset();
  fake->addRoute({"GET", apiPath("keypairs/nope"), {}, {{404, "not found"}}});
  const auto missing = run({"keypair", "describe", "nope"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "status_code=404, message=not found, nested_error=<nil>\n");
}

}  // namespace
}  // namespace keyvera::testsupport
