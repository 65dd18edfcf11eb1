// The `scan` group's service-side commands as processes against the fake service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command/sign/sign_fixture.hpp"

namespace keyvera::tests::scan {
namespace {

using sign::FakeAnswer;
using sign::json;
using sign::kApi;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

json scanRecord(const std::string& id, const std::string& tool) {
  return {{"id", id},
          {"name", "alias-" + id},
          {"software_project_code", "PRJ"},
          {"file_name", "app-" + id + ".zip"},
          {"package_version", "1.0." + id},
          {"result_status", "PASS"},
          {"tool_used", tool},
          {"checksum", "abcd"},
          {"checksum_type", "SHA256"}};
}

json page(const std::vector<json>& items, int total) {
  return {{"items", items}, {"total", total}, {"offset", 0}, {"limit", 100}};
}

std::string golden(const std::string& name) {
  return testsupport::readFile(std::string(TESTDATA_DIR) + "/" + name);
}

class ScanTest : public sign::SigilFixture {
 protected:
  std::vector<fakes::LoggedRequest> requestsTo(const std::string& method,
                                               const std::string& path) const {
    std::vector<fakes::LoggedRequest> found;
    for (const auto& request : fake->requests()) {
      if (request.method == method && request.path == std::string(kApi) + path) {
        found.push_back(request);
      }
    }
    return found;
  }
  void serveScan(const json& scan) const {
    fake->addRoute({"GET",
                    std::string(kApi) + "scans/" + scan["id"].get<std::string>(),
                    {},
                    {{200, scan.dump()}}});
  }
};

TEST_F(ScanTest, ListFetchesEveryPageWithLimit100AndEndsAtAnEmptyPage) {
  // The service claims more than it delivers: the empty third page ends the listing.
  fake->addRoute({"GET",
                  std::string(kApi) + "scans",
                  {},
                  {{200, page({scanRecord("1", "RL"), scanRecord("2", "FOSSA")}, 9).dump()},
                   {200, page({scanRecord("3", "RL")}, 9).dump()},
                   {200, page({}, 9).dump()}}});
  const auto res = sigil({"sc", "ls", "--size", "5"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, golden("list.golden"));
  const auto calls = requestsTo("GET", "scans");
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_THAT(calls[i].rawQuery, HasSubstr("offset=" + std::to_string(i)));
    EXPECT_THAT(calls[i].rawQuery, HasSubstr("limit=100"));
  }

  fake->reset();
  fake->addRoute({"GET", std::string(kApi) + "scans", {}, {{200, page({}, 0).dump()}}});
  ASSERT_EQ(sigil({"scan", "list", "--page", "2", "--size", "10"}).exitStatus, 0);
  ASSERT_EQ(requestsTo("GET", "scans").size(), 1u);
  EXPECT_THAT(requestsTo("GET", "scans")[0].rawQuery, HasSubstr("offset=1"));
  EXPECT_THAT(requestsTo("GET", "scans")[0].rawQuery, HasSubstr("limit=10"));
}

TEST_F(ScanTest, DescribeShowsLocatorReleaseWindowsAndTheSummaryAsReceived) {
  json fossa = scanRecord("F1", "FOSSA");
  fossa["deleted"] = true;
  // Member order, the spelling 1.50 and the escape stay; only white space changes.
  fossa["scan_summary"] = R"({"zeta":1.50,"alpha":{"s":"a\u0041"},"list":[1,{}],"empty":[]})";
  fossa["release_window"] = json::array(
      {{{"id", "R1"}, {"name", "spring"}, {"version", "2.0"}}, {{"id", "R2"}, {"name", "fall"}}});
  serveScan(fossa);
  json rl = scanRecord("L1", "ReversingLabs");
  rl["scan_summary"] = "not { json";
  rl["scan_external_locator"] = "ignored-for-rl";
  serveScan(rl);

  auto res = sigil({"scan", "describe", "F1"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, golden("describe_fossa.golden"));
  res = sigil({"scan", "desc", "F1", "-v"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, golden("describe_fossa_verbose.golden"));
  res = sigil({"scan", "describe", "L1", "--verbose"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, golden("describe_rl_verbose.golden"));
}

TEST_F(ScanTest, DeleteSendsOneIdPerArgumentAndProjectCreateSendsNameAndCode) {
  fake->addRoute({"DELETE", std::string(kApi) + "scans", {}, {{200, ""}}});
  fake->addRoute({"POST",
                  std::string(kApi) + "software-projects",
                  {},
                  {{200, R"({"id":"P1","name":"My App","code":"MYAPP"})"}}});
  auto res = sigil({"scan", "delete", "a b", "c&d", "e"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, "");
  ASSERT_EQ(requestsTo("DELETE", "scans").size(), 1u);
  EXPECT_EQ(requestsTo("DELETE", "scans")[0].rawQuery, "id=a+b&id=c%26d&id=e");

  res = sigil({"scan", "prj", "create", "My App", "MYAPP"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(json::parse(requestsTo("POST", "software-projects").at(0).body),
            json::parse(R"({"name":"My App","code":"MYAPP"})"));
}

TEST_F(ScanTest, DownloadReplacesTheFileOnlyWhenTheReportArrived) {
  const fs::path target = work() / "report.html";
  testsupport::writeFile(target, "previous");
  fake->addRoute({"GET",
                  std::string(kApi) + "scans/download-report",
                  {},
                  {{500, R"({"message":"broken"})"}, {200, "<html>report</html>"}}});
  auto res = sigil({"scan", "dl", "S1", "--file", "report.html", "--report-type", "html"});
  EXPECT_EQ(res.exitStatus, 1);
  EXPECT_EQ(testsupport::readFile(target.string()), "previous");
  res = sigil({"scan", "download", "S1", "--file", "report.html", "--report-type", "html"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(testsupport::readFile(target.string()), "<html>report</html>");
  EXPECT_EQ(requestsTo("GET", "scans/download-report").back().rawQuery,
            "report_type=html&scan_id=S1");
  EXPECT_TRUE(leftovers().empty());
  for (const auto& entry : fs::directory_iterator(work())) {
    EXPECT_EQ(entry.path().filename(), "report.html");
  }
}

TEST_F(ScanTest, RefusalsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"scan", "list", "--page", "0"}, "page must be greater than 0 for pagination"},
      {{"scan", "list", "--page", "2", "--size", "0"},
       "size must be greater than 0 for pagination"},
      {{"scan", "download", " ", "--file", "x", "--report-type", "html"},
       "provide a valid SCAN ID"},
      {{"scan", "download", "S1", "--report-type", "HTML"}, "provide a valid file-path"},
      {{"scan", "download", "S1", "--file", "x", "--report-type", "HTML"},
       "provide a valid report-type, supported values are [html, sbom, sarif]"},
      {{"scan", "delete"}, "\"sigil scan delete\" requires at least 1 argument."},
      {{"scan", "describe", "a", "b"}, "\"sigil scan describe\" requires exactly 1 argument."},
      {{"scan", "project", "create", "name"},
       "\"sigil scan project create\" requires exactly 2 arguments."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto res = sigil(c.args);
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr(c.error));
    EXPECT_EQ(res.out, "");
  }
  EXPECT_TRUE(fake->requests().empty());
  const auto res = sigil({"scan"});
  EXPECT_EQ(res.exitStatus, 0);
  EXPECT_THAT(res.err, HasSubstr("Manage scans"));
}

}  // namespace
}  // namespace keyvera::tests::scan
