// `release compare`, `compare ls` and `compare describe`: the request, golden renderings, the
// warning of an indecisive comparison, and the paging options of the list.
#include "fixture.hpp"

namespace keyvera::cli::command::release::testing {
namespace {

using Query = std::map<std::string, std::string>;
using nlohmann::json;

// Every test here reads canned comparisons from the test data, so the golden files depend on the
// rendering alone.
class ReleaseCompare : public SigilRelease {};

// The IDs come as one comma-separated argument. "a,,b," splits into a, an empty piece, b and
// another empty piece, and just a and b may be sent.
TEST_F(ReleaseCompare, SendsTheNonEmptyIdsAndShowsTheComparison) {
  fake->addRoute({"POST", kComparePath, std::nullopt, {{200, testdata("comparison.json")}}});
  const auto result = run({"compare", "my-comparison", "a,,b,"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectGolden(result.out, "compare.golden");
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The inner braces give a JSON array, not an object, because their elements are plain strings
  // and not key-value pairs.
  EXPECT_EQ(json::parse(requests[0].body),
            json({{"name", "my-comparison"}, {"release_window_id", {"a", "b"}}}));
}

// An inconclusive result is still an answer: the warning goes to standard output ahead of the
// comparison, and the exit status stays 0.
TEST_F(ReleaseCompare, IndecisiveComparisonWarnsFirstAndSucceeds) {
  fake->addRoute(
      {"POST", kComparePath, std::nullopt, {{200, testdata("comparison-indecisive.json")}}});
  const auto result = run({"compare", "unsure", "r-1,r-2"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectGolden(result.out, "compare-indecisive.golden");
  // Against the golden's own words: the warning, an empty line, then the comparison.
  EXPECT_THAT(result.out, ::testing::StartsWith("Warning! Release comparison inconclusive."));
  // These literal checks also hold while golden files are being rewritten, when expectGolden
  // writes the output instead of comparing it.
  EXPECT_THAT(result.out, ::testing::HasSubstr("continues\n\nID: c-2\n"));
  EXPECT_THAT(result.out, ::testing::HasSubstr("Comparison Threshold: 2 - Not Achieved\n"));
  EXPECT_THAT(result.out, ::testing::HasSubstr("Matching Releases:\nNONE\n"));
}

TEST_F(ReleaseCompare, DescribeAndArgumentChecks) {
  // The blank in "C 1" must arrive as %20 within a single path segment, hence C%201.
  fake->addRoute({"GET",
                  kComparePath + "/C%201",
                  std::nullopt,
                  {{200, testdata("comparison-indecisive.json")}}});
  auto result = run({"compare", "desc", "C 1"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // No warning when describing.
  expectGolden(result.out, "compare-describe.golden");

  fake->reset();
  fake->addRoute({"GET", kComparePath + "/C1", std::nullopt, {{404, "none"}}});
  result = run({"compare", "describe", "C1"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "failed to fetch a release comparison: status_code=404, message=none, "
            "nested_error=<nil>\n");

  struct Row {
    std::vector<std::string> args;
    std::string err;  // a prefix
  } rows[] = {
      {{"compare", "only-a-name"}, "\"sigil release compare\" requires exactly 2 arguments."},
      {{"compare", "describe"}, "\"sigil release compare describe\" requires exactly 1 argument."},
  };
  // No routes are set up, as a wrong argument count has to be refused before any request is made.
  for (const Row& row : rows) {
    fake->reset();
    result = run(row.args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith(row.err));
    EXPECT_TRUE(fake->requests().empty());
  }
}

TEST_F(ReleaseCompare, ListGoldenAndPaging) {
  // The total equals the number of items, so a listing of all pages is complete after a single
  // request.
  const std::string list = json{
      {"items",
       {json::parse(testdata("comparison.json")),
        json::parse(testdata("comparison-indecisive.json"))}},
      {"total", 2}}.dump();
  // The offset counts pages, not entries: page 3 with size 2 is sent as offset 3 - 1 = 2, not 4.
  // Without a page the limit is 100 and all pages are fetched; with a page but no size it is 10.
  struct Row {
    std::vector<std::string> args;
    Query query;        // of the one request; empty: none
    std::string error;  // empty: success
  } rows[] = {
      {{"ls"}, {{"limit", "100"}, {"offset", "0"}}, ""},
      {{"list", "--page", "1"}, {{"limit", "10"}, {"offset", "0"}}, ""},
      {{"ls", "-p", "3", "-s", "2", "-f", "name=spring"},
       {{"limit", "2"}, {"offset", "2"}, {"name", "spring"}},
       ""},
      // The account chosen on the command line reaches the nested group's verbs too.
      {{"ls", "--account-id", "acc-9"},
       {{"limit", "100"}, {"offset", "0"}, {"account_id", "acc-9"}},
       ""},
      {{"ls", "--page", "0"}, {}, "page must be greater than 0"},
      {{"ls", "--page", "2", "--size", "0"}, {}, "limit must be greater than 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    fake->reset();
    // With no query given, the route answers whatever paging the row asks for; the query is
    // checked afterwards from the log.
    fake->addRoute({"GET", kComparePath, std::nullopt, {{200, list}}});
    std::vector<std::string> args = {"compare"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = run(args);
    const auto requests = fake->requests();
    if (row.error.empty()) {
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      // All successful rows receive the same list, so one golden file serves them whatever their
      // paging or filter.
      expectGolden(result.out, "compare-ls.golden");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(queryPairs(requests[0].rawQuery), row.query);
    } else {
      // Page and size are checked locally: a zero in either ends the run with no request logged.
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.err, row.error + "\n");
      EXPECT_TRUE(requests.empty());
    }
  }

  // All pages: until the total is reached.
  fake->reset();
  const json first = json::parse(list);
  json more = first;
  // Claims one entry more than the first answer holds. After two of three entries the command has
  // to ask again.
  more["total"] = 3;
  fake->addRoute({"GET", kComparePath, "limit=100&offset=0", {{200, more.dump()}}});
  json last = {{"items", {first["items"][0]}}, {"total", 3}};
  // The second page is offset 1, again a page number; the count of entries already read would have
  // been 2.
  fake->addRoute({"GET", kComparePath, "limit=100&offset=1", {{200, last.dump()}}});
  const auto result = run({"compare", "ls"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // A header repeated for the second page would make six pieces instead of five.
  EXPECT_EQ(base::split(result.out, "\n").size(), 5u);  // header, three rows, final line end
}

}  // namespace
}  // namespace keyvera::cli::command::release::testing
