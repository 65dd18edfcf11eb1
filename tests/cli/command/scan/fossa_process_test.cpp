// `scan fossa-scan` as a process: the stand-in tool on PATH as fossa, the fake service for the
// project, connector and upload, and FOSSA's issue API over plain http on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command/sign/sign_fixture.hpp"
#include "fakes/fake_fossa.hpp"

namespace keyvera::tests::scan {
namespace {

using sign::json;
using sign::kApi;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Printed by the fake tool as the result of `analyze`. The upload must contain this text byte for
// byte, so its spacing and key order matter to the first test.
constexpr const char* kProject =
    R"({"branch":"main","id":"custom+1/PRJ$1.0","project":"PRJ","revision":"1.0","url":"u"})";

class FossaScanTest : public sign::SigilFixture {
 protected:
  // The base SetUp runs first because the lines after it use the fake service and the tools and
  // work folders. The link is named fossa so that a lookup on PATH finds it. serve() and tool()
  // then install the successful case, which a test can replace by calling them again.
  void SetUp() override {
    SigilFixture::SetUp();
    fs::create_symlink(STANDIN_PATH, tools() / "fossa");
    fs::create_directories(work() / "src");
    serve();
    tool();
  }

  // `status` is the project's state; anything but an active one lets a test reach the refusal. The
  // connector's api_key is the value that the tool's environment and the Authorization header are
  // later compared with.
  void serve(const std::string& status = "open") const {
    const json project = {{"id", "P1"}, {"code", "PRJ"}, {"status", status}};
    const json connector = {{"status", "ACTIVE"},
                            {"connector_attributes", {{"api_key", "fossa-secret"}}}};
    fake->addRoutes({
        {"GET", std::string(kApi) + "software-projects/PRJ", {}, {{200, project.dump()}}},
        {"GET", std::string(kApi) + "connectors/integration/FOSSA", {}, {{200, connector.dump()}}},
        {"POST", std::string(kApi) + "scans/generic-validations", {}, {{200, ""}}},
        {"POST", std::string(kApi) + "scans/fossa", {}, {{200, R"({"id":"S1"})"}}},
    });
  }
  // Sets the tool's answers by first argument: `analyze` succeeds with the project on stdout,
  // `test` ends with `testExit`. Each writes its own line to stderr, so a test can tell whose log
  // was shown.
  void tool(int testExit = 0) const {
    control(json::array(
        {{{"tool", "fossa"},
          {"arg0", "analyze"},
          {"stdout", kProject},
          {"stderr", "analyze log\n"}},
         {{"tool", "fossa"}, {"arg0", "test"}, {"exit", testExit}, {"stderr", "test log\n"}}}));
  }

  platform::process::Result scan(const std::string& host, std::vector<std::string> extra = {},
                                 std::vector<std::string> env = {}) const {
    std::vector<std::string> args = {"scan",         "fossa-scan", "--input",   "src",
                                     "--scan-alias", " nightly ",  "--project", "PRJ",
                                     "--version",    "1.0",        "--host",    host};
    // Extra options go last, so a repeated option such as a second --input or --version overrides
    // the default given above.
    args.insert(args.end(), extra.begin(), extra.end());
    return sigil(args, env);
  }

  // Keeps the order in which the runs were logged, which the tests rely on when they index the
  // result.
  std::vector<json> toolRunsOf(const std::string& tool) const {
    std::vector<json> runs;
    for (const json& run : toolRuns()) {
      if (run["tool"] == tool) {
        runs.push_back(run);
      }
    }
    return runs;
  }

  // Gives the body of the first upload since the fake was last reset, or an empty string when
  // there was none. After two scans in one test it still returns the earlier one.
  std::string uploadBody() const {
    for (const auto& request : fake->requests()) {
      if (request.path == std::string(kApi) + "scans/fossa") {
        return request.body;
      }
    }
    return {};
  }

  fakes::FakeFossa fossa;
};

TEST_F(FossaScanTest, AnalyzesTestsPagesIssuesAndUploads) {
  // Five is the page size the command asks for, so the first page comes back full and cannot be
  // taken for the last. The title holds the three characters whose escaping is checked further
  // down.
  std::vector<json> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back({{"id", i}, {"title", "a<b>&c"}, {"b", 1}, {"a", 2}});
  }
  fossa.setIssues("vulnerability", five);
  // The environment carries a different key from the connector's, so the checks below show which
  // one wins: the connector's.
  const auto res = scan(fossa.baseUrl(), {"--debug"}, {"FOSSA_API_KEY=from-environment"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(res.out, "Analyzing project...\nBuilding report...\nScan completed successfully\n");
  EXPECT_THAT(res.err, HasSubstr("analyze log\ntest log\n"));  // --debug shows the tool's log

  const auto runs = toolRunsOf("fossa");
  // Stops here on a wrong count, since the next lines index both runs.
  ASSERT_EQ(runs.size(), 2u);
  // --debug is passed on to `analyze` but not to `test`, as the two expected command lines show.
  EXPECT_EQ(runs[0]["argv"], json::parse(R"(["analyze","--json","--project","PRJ","--revision",)"
                                         R"("1.0","--debug","src"])"));
  EXPECT_EQ(runs[1]["argv"], json::parse(R"(["test","--project","PRJ","--revision","1.0","src"])"));
  for (const json& run : runs) {
    EXPECT_EQ(run["fossa_api_key"], "fossa-secret");
  }

  // Five vulnerabilities need a second page, which is empty; licensing ends at its first page.
  const auto requests = fossa.requests();
  // Two requests for vulnerability and one for licensing, in that order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, (std::map<std::string, std::string>{{"category", "vulnerability"},
                                                                   {"count", "5"},
                                                                   {"page", "1"},
                                                                   {"scope[id]", "custom+PRJ"},
                                                                   {"scope[revision]", "1.0"},
                                                                   {"scope[type]", "project"}}));
  EXPECT_EQ(requests[1].query.at("page"), "2");
  EXPECT_EQ(requests[2].query.at("category"), "licensing");
  EXPECT_EQ(requests[0].authorization, "Bearer fossa-secret");
  EXPECT_EQ(requests[0].userAgent, "Sealworks-ClientSDK/development (windows; amd64)");

  const std::string body = uploadBody();
  std::string issues = "{\"issues\": [";
  for (int i = 0; i < 5; ++i) {
    issues += std::string(i ? "," : "") + R"({"a":2,"b":1,"id":)" + std::to_string(i) +
              R"(,"title":"a\u003cb\u003e\u0026c"})";
  }
  issues += "]\n}";
  EXPECT_THAT(body, HasSubstr(std::string("{\"project\": ") + kProject + ", \"vulnerability\": " +
                              issues + ", \"license\": {\"issues\": []}}"));
  // In a multipart body an empty line parts the headers from the value, so each pattern covers a
  // whole value and not a piece of one. The alias must arrive with its surrounding spaces intact.
  for (const char* part : {"name=\"name\"\r\n\r\n nightly \r\n", "\r\n\r\nPASS\r\n",
                           "\r\n\r\nSCA\r\n", "\r\n\r\nNONE\r\n"}) {
    EXPECT_THAT(body, HasSubstr(part));
  }
  EXPECT_TRUE(leftovers().empty());  // both temporary files are gone
  // Covers both output streams and the log at once; the debug run is the one that writes the most.
  EXPECT_THAT(res.out + res.err + log(), Not(HasSubstr("fossa-secret")));
}

TEST_F(FossaScanTest, AFailingTestUploadsFailThenFails) {
  // Replaces the rules from SetUp, so `analyze` still succeeds and only `test` fails.
  tool(1);
  auto res = scan(fossa.baseUrl());
  EXPECT_EQ(res.exitStatus, 1);
  // Without --always-pass stdout stops after the colon and the reason goes to stderr. With the
  // option, in the second run, the reason follows on stdout and the exit status is 0.
  EXPECT_EQ(res.out, "Analyzing project...\nBuilding report...\nScan completed with error: ");
  // The tool's log appears here although --debug was not given, because the test failed.
  EXPECT_THAT(res.err, HasSubstr("test log\n"));
  EXPECT_THAT(res.err, HasSubstr((tools() / "fossa").string() + " failed with exit status 1"));
  // A failed test does not stop the upload: the result is sent with the verdict FAIL before the
  // command ends with 1.
  EXPECT_THAT(uploadBody(), HasSubstr("\r\n\r\nFAIL\r\n"));

  res = scan(fossa.baseUrl(), {"--always-pass"});
  EXPECT_EQ(res.exitStatus, 0);
  EXPECT_THAT(res.out, HasSubstr("Scan completed with error: " + (tools() / "fossa").string() +
                                 " failed with exit status 1\n"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FossaScanTest, HostsAndRefusals) {
  struct Case {
    std::string name;
    std::string host;
    std::vector<std::string> extra;
    std::string error;
    // Whether the refusal comes only after the tool was started. It is true for the https case
    // alone, where the fault shows up when the issues are fetched.
    bool toolRuns;
  };
  const std::vector<Case> cases = {
      {"https to a server the system roots do not know",
       fake->baseUrl(),
       {},
       "failed to fetch issues from FOSSA API: failed to fetch vulnerability issues from FOSSA API",
       true},
      {"plain http beyond this machine",
       "http://example.invalid",
       {},
       "plain http is refused for \"example.invalid\": the FOSSA API key would travel in clear; "
       "use https (plain http is accepted only for a loopback address)",
       false},
      {"input that is a file",
       fossa.baseUrl(),
       {"--input", "src/../tool.jsonl"},
       "is not a valid directory",
       false},
      {"no alias", fossa.baseUrl(), {"--scan-alias", " "}, "scan-alias is mandatory", false},
      {"no version", fossa.baseUrl(), {"--version", ""}, "revision/version is mandatory", false},
  };
  // The file has to exist for the case that passes it as --input: the path must then be refused
  // for not being a directory, not for being absent.
  testsupport::writeFile(work() / "tool.jsonl", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's runs, or the check on toolRunsOf below would count them. Removing
    // a log that does not exist is no error, which matters after cases that never start the tool.
    fs::remove(toolLogPath());
    const auto res = scan(c.host, c.extra);
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr(c.error));
    EXPECT_EQ(toolRunsOf("fossa").empty(), !c.toolRuns);
    EXPECT_THAT(res.out, HasSubstr("Scan completed with error: "));
  }
  // The project route from SetUp has to go before the archived one is added, so that the open
  // project cannot answer.
  fake->reset();
  serve("ARCHIVED");
  const auto res = scan(fossa.baseUrl());
  EXPECT_THAT(res.err, HasSubstr("the project is not active, current status is: ARCHIVED"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FossaScanTest, AnIssueListThatNeverEndsStopsAfter10000Pages) {
  fossa.setEndless(true);
  const auto res = scan(fossa.baseUrl());
  EXPECT_EQ(res.exitStatus, 1);
  EXPECT_THAT(res.err, HasSubstr("failed to fetch vulnerability issues from FOSSA API: the issue "
                                 "list did not end after 10000 pages"));
  // The exact count shows that the limit ends the whole command: a request for licensing after the
  // failure would make it 10001.
  EXPECT_EQ(fossa.requests().size(), 10000u);
}

}  // namespace
}  // namespace keyvera::tests::scan
