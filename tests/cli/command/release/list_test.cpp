// `release ls`: golden tables in two zones, the paging options and the filters.
#include "fixture.hpp"

namespace keyvera::cli::command::release::testing {
namespace {

using Query = std::map<std::string, std::string>;
using nlohmann::json;

// A page of `count` releases, the first numbered `first`, of `total`.
std::string page(int first, int count, int total) {
  // Starting from json::array() matters for a count of 0: the loop adds nothing and the body still
  // holds an empty list, where a default json would print null. `total` is written as given and
  // never checked against `count`, so a page can claim more releases than the service will ever
  // send.
  json items = json::array();
  for (int i = first; i < first + count; ++i) {
    items.push_back({{"id", "r-" + std::to_string(i)},
                     {"name", "n-" + std::to_string(i)},
                     {"start_date", "2021-02-05T10:30:00"},
                     {"end_date", "2021-02-10T15:00:00"}});
  }
  return json{{"items", items}, {"total", total}}.dump();
}

// Adds nothing to SigilRelease; it exists because TEST_F takes the suite name from the class.
class ReleaseList : public SigilRelease {};

TEST_F(ReleaseList, Golden) {
  for (const auto& [tz, golden] : std::vector<std::pair<std::string, std::string>>{
           {"UTC", "ls-utc.golden"}, {"America/Los_Angeles", "ls-la.golden"}}) {
    SCOPED_TRACE(tz);
    // Each zone starts from a reset fake, so the route added next is the one that answers. The
    // same page is served both times, which leaves the zone as the only difference between the two
    // golden files.
    fake->reset();
    fake->addRoute({"GET", kReleasesPath, std::nullopt, {{200, testdata("releases-page.json")}}});
    const auto result = run({"ls"}, tz);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    expectGolden(result.out, golden);
  }

  fake->reset();
  fake->addRoute({"GET", kReleasesPath, std::nullopt, {{200, R"({"items":[],"total":0})"}}});
  // The long name `list` is used here where the other runs say `ls`, so both spellings are
  // exercised. No zone is passed because a table without rows has no date to convert.
  const auto empty = run({"list"});
  ASSERT_EQ(empty.exitStatus, 0) << empty.err;
  expectGolden(empty.out, "ls-empty.golden");
}

TEST_F(ReleaseList, PagingOptions) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> answers;  // in order, by offset
    // Must be at least as long as `answers`: the loop below reads the query at the same index to
    // build each route.
    std::vector<Query> queries;
    // Read only when `error` is empty.
    int rows;           // printed under the header
    std::string error;  // empty: success
  } rows[] = {
      {"all pages by default, 100 each",
       {},
       {page(0, 100, 150), page(100, 50, 150)},
       {{{"limit", "100"}, {"offset", "0"}}, {{"limit", "100"}, {"offset", "1"}}},
       150,
       ""},
      {"all pages whatever the size",
       {"-s", "5"},
       {page(0, 2, 2)},
       {{{"limit", "100"}, {"offset", "0"}}},
       2,
       ""},
      {"a total above what comes stops at the empty page",
       {"--page", "-1"},
       {page(0, 100, 500), page(100, 1, 500), page(0, 0, 500)},
       {{{"limit", "100"}, {"offset", "0"}},
        {{"limit", "100"}, {"offset", "1"}},
        {{"limit", "100"}, {"offset", "2"}}},
       101,
       ""},
      {"one page",
       {"-p", "2", "-s", "10"},
       {page(10, 10, 40)},
       {{{"limit", "10"}, {"offset", "1"}}},
       10,
       ""},
      {"page 0", {"--page", "0"}, {}, {}, 0, "page must be greater than 0"},
      {"no size", {"--page", "1", "--size", "-1"}, {}, {}, 0, "limit must be greater than 0"},
      {"size 0", {"--page", "1", "--size", "0"}, {}, {}, 0, "limit must be greater than 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake->reset();
    std::vector<FakeRoute> routes;
    for (std::size_t i = 0; i < row.answers.size(); ++i) {
      const std::string limit = row.queries[i].at("limit");
      const std::string offset = row.queries[i].at("offset");
      // The offset counts pages, not releases: the second page of 150, which starts at release
      // 100, is asked for with offset=1. Tying each answer to its exact query keeps a wrong offset
      // from getting the right page.
      routes.push_back(
          {"GET", kReleasesPath, "limit=" + limit + "&offset=" + offset, {{200, row.answers[i]}}});
    }
    fake->addRoutes(routes);
    std::vector<std::string> args = {"ls"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto result = run(args);
    const auto requests = fake->requests();
    std::vector<Query> queries;
    for (const LoggedRequest& request : requests) {
      queries.push_back(queryPairs(request.rawQuery));
    }
    // Compares the requests in the order they arrived. For the error rows both sides are empty,
    // which shows that bad paging options are refused before the service is contacted.
    EXPECT_EQ(queries, row.queries);
    if (row.error.empty()) {
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      const auto lines = base::split(result.out, "\n");
      // Splitting after the last newline leaves one empty piece, hence the 2: 150 rows give 152
      // pieces, and 2 rows give 4.
      EXPECT_EQ(static_cast<int>(lines.size()), row.rows + 2);  // header, rows, final line end
    } else {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, row.error + "\n");
    }
  }
}

TEST_F(ReleaseList, FiltersAndFailures) {
  fake->addRoute({"GET", kReleasesPath, std::nullopt, {{200, page(0, 1, 1)}}});
  // Filters may be repeated or joined by a comma. The expected query shows the mapping: requestor
  // becomes created_by, status and type values are upper-cased, name and purpose pass unchanged.
  auto result = run({"ls", "-f", "requestor=alice", "-f", "status=pending,type=offline", "-f",
                     "name=Spring", "-f", "purpose=sign"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);
  // Equality on the whole map also fails on a parameter that should not be there.
  EXPECT_EQ(queryPairs(requests[0].rawQuery), (Query{{"limit", "100"},
                                                     {"offset", "0"},
                                                     {"created_by", "alice"},
                                                     {"status", "PENDING"},
                                                     {"type", "OFFLINE"},
                                                     {"name", "Spring"},
                                                     {"purpose", "sign"}}));

  // The first failing page ends the command; nothing is printed.
  fake->reset();
  // A total of 300 with 100 releases sent makes the command go on to offset 1, where the error
  // waits.
  fake->addRoute({"GET", kReleasesPath, "limit=100&offset=0", {{200, page(0, 100, 300)}}});
  fake->addRoute({"GET", kReleasesPath, "limit=100&offset=1", {{502, "bad gateway"}}});
  result = run({"ls"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "failed to list releases: status_code=502, message=bad gateway, nested_error=<nil>\n");
  // Two requests mean that the 502 is not retried and that offset 2 is never asked for.
  EXPECT_EQ(fake->requests().size(), 2u);
}

}  // namespace
}  // namespace keyvera::cli::command::release::testing
