// `scan rl-scan` and `scan rl-install` as processes, with the stand-in tool on PATH as rl-secure
// and rl-deploy and the fake service answering the project, connector, validation and upload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command/sign/sign_fixture.hpp"

namespace keyvera::tests::scan {
namespace {

using sign::json;
using sign::kApi;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Two hashes differ in name only by case, and the upload is expected to carry s2, the value under
// the upper-case SHA1, not s1. The quality status `fail` is what becomes FAIL in the upload and
// what --exit-non-zero-on-fail reacts to.
const std::string kReport =
    R"({"report":{"info":{"file":{"hashes":[["md5","m"],["sha1","s1"],["SHA1","s2"]],"size":9},)"
    R"("statistics":{"quality":{"status":"fail"}}}}})";

class RlScanTest : public sign::SigilFixture {
 protected:
  void SetUp() override {
    SigilFixture::SetUp();
    // One program plays both tools, reached through a link for each name; the run log keeps the
    // name, which is how runsOf() tells them apart.
    for (const char* name : {"rl-secure", "rl-deploy"}) {
      fs::create_symlink(STANDIN_PATH, tools() / name);
    }
    testsupport::writeFile(work() / "app.exe", "binary");
  }

  // A project (in team T1 when `team`), the connector with `risk` (none when null) and the
  // validation and upload routes.
  void serve(bool team = false, const json& risk = nullptr, bool member = true) const {
    // Without a team the project object has no `team` key at all, and the validation request is
    // then expected to send an empty team_id.
    json project = {{"id", "P1"}, {"code", "PRJ"}, {"name", "Project"}};
    if (team) {
      project["team"] = {{"id", "T1"}, {"name", "Team"}};
    }
    json connector = {{"status", "ACTIVE"}};
    // Null leaves out account_settings entirely, so "no risk level" means an absent setting and
    // not a setting that holds null.
    if (!risk.is_null()) {
      connector["account_settings"] = {{"rl_deployment_risk_level", risk}};
    }
    // The list of resources the user's teams can reach. With `member` false it names P9 instead of
    // the project's own id P1, so a project that belongs to a team is refused.
    const json resources =
        json::array({{{"id", member ? "P1" : "P9"}, {"type", "SOFTWARE_PROJECT"}}});
    fake->addRoutes({
        {"GET", std::string(kApi) + "software-projects/PRJ", {}, {{200, project.dump()}}},
        {"GET", std::string(kApi) + "users/me/teams/resources", {}, {{200, resources.dump()}}},
        {"GET",
         std::string(kApi) + "connectors/integration/REVERSING_LABS",
         {},
         {{200, connector.dump()}}},
        {"POST", std::string(kApi) + "scans/generic-validations", {}, {{200, ""}}},
        {"POST", std::string(kApi) + "scans/reversing-labs", {}, {{200, R"({"id":"S1"})"}}},
    });
  }

  // rl-secure's answers: its version line, and reports written where sigil reads them.
  void scanner(const std::string& versionLine = "rl-secure 2.4.1 (build 7)",
               const json& extra = json::array()) const {
    // The caller's rules go in front because the first rule that fits decides: a failing `scan`
    // rule passed in `extra` must be met before the successful one added below. Commands without a
    // rule, such as init and create, are expected to succeed.
    json rules = extra;
    rules.push_back({{"tool", "rl-secure"}, {"arg0", "--version"}, {"stdout", versionLine}});
    // Has to stay ahead of the plain `report` rule, which would fit these calls as well and answer
    // a bundle request with the JSON report.
    rules.push_back(
        {{"tool", "rl-secure"}, {"arg0", "report"}, {"when", "--bundle"}, {"rl_report", "bundle"}});
    rules.push_back({{"tool", "rl-secure"}, {"arg0", "report"}, {"rl_report", kReport}});
    rules.push_back({{"tool", "rl-secure"}, {"arg0", "scan"}, {"stdout", "scanning...\n"}});
    control(rules);
  }

  // Returns the argument lists alone, in run order, so that a test can compare a whole sequence of
  // commands at once.
  std::vector<std::vector<std::string>> runsOf(const std::string& tool) const {
    std::vector<std::vector<std::string>> runs;
    for (const json& run : toolRuns()) {
      if (run["tool"] == tool) {
        runs.push_back(run["argv"].get<std::vector<std::string>>());
      }
    }
    return runs;
  }

  // `path` is relative to kApi. The matches are returned as copies, in the order the service
  // received them.
  std::vector<fakes::LoggedRequest> requestsTo(const std::string& path) const {
    std::vector<fakes::LoggedRequest> found;
    for (const auto& request : fake->requests()) {
      if (request.path == std::string(kApi) + path) {
        found.push_back(request);
      }
    }
    return found;
  }
};

TEST_F(RlScanTest, RunsTheScannerStepsInOrderAndUploadsTheBundles) {
  struct Case {
    std::string name;
    json risk;
    std::vector<std::string> options;
    // Arguments expected at the end of `init`; empty when no usable risk level is set.
    std::vector<std::string> initTail;
    std::vector<std::string> scanTail;
    // Either `list` or `inspect`: the step that reads the outcome of the scan.
    std::string statusStep;
    // The bundles in the order they are made. The SBOM format has to be the last entry, because a
    // check below reads it with back().
    std::vector<std::string> formats;
  };
  const std::vector<Case> cases = {
      {"defaults, no risk level", nullptr, {}, {}, {}, "list", {"sarif", "rl-html", "cyclonedx"}},
      {"risk -1", -1, {}, {}, {}, "list", {"sarif", "rl-html", "cyclonedx"}},
      {"risk 2, keep-reference, threat-summary, mixed case reports",
       2,
       {"--keep-reference", "--threat-summary", "--sbom", "SPDX", "--sarif", "No",
        "--rl-risk-report", "YES"},
       {"--rl-level", "2"},
       {"--keep-reference"},
       "inspect",
       {"rl-html", "spdx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    fs::remove(toolLogPath());
    serve(false, c.risk);
    scanner();
    // The same path serves each case. It is new every time because the pass before it removed the
    // store, which the last check of the loop confirms.
    const std::string store = (dir.path() / "store").string();
    // The project is given with spaces around it, yet the expected commands below say plain PRJ,
    // so the option has to be trimmed. The input takes a detour through `sub` to tell the path as
    // typed from the file name drawn from it.
    std::vector<std::string> args = {"scan",         "rl-scan",        "--project",   " PRJ ",
                                     "--scan-alias", "nightly",        "--version",   "1.2",
                                     "--input",      "sub/../app.exe", "--store-dir", store};
    // The folder has to exist, or sub/../app.exe would not resolve to the file.
    fs::create_directories(work() / "sub");
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto res = sigil(args);
    ASSERT_EQ(res.exitStatus, 0) << res.err;
    EXPECT_EQ(res.out, "Using " + store + " as store directory\nscanning...\n");

    const std::string ref = "PRJ/nightly@1.2";
    std::vector<std::vector<std::string>> expected = {{"--version"}};
    std::vector<std::string> init = {"init", "-s", store};
    init.insert(init.end(), c.initTail.begin(), c.initTail.end());
    expected.push_back(init);
    expected.push_back({"create", "-s", store, "PRJ"});
    // The scanner gets the input path exactly as typed, while the bundle names further down use
    // only app.exe.
    std::vector<std::string> scan = {"scan", "sub/../app.exe", "-s", store, "-p", ref};
    scan.insert(scan.end(), c.scanTail.begin(), c.scanTail.end());
    expected.push_back(scan);
    // --threat-summary replaces `list --show-risks` by `inspect --show-all`; the two never run
    // together here.
    expected.push_back(c.statusStep == "list"
                           ? std::vector<std::string>{"list", "-s", store, ref, "--show-risks"}
                           : std::vector<std::string>{"inspect", "-s", store, ref, "--show-all"});
    // The JSON report comes before the bundles and is asked for without --bundle.
    expected.push_back({"report", "-s", store, "-p", ref, "--format", "rl-json"});
    // Bundle files are named after the input and the format, for example app.exe.sarif.zip.
    for (const std::string& format : c.formats) {
      expected.push_back({"report", "-s", store, "-p", ref, "--format", format, "--bundle",
                          "app.exe." + format + ".zip"});
    }
    // Removal comes last, once every report has been written, and names the project rather than
    // the full reference.
    expected.push_back({"remove", "-s", store, "PRJ", "--silent"});
    // The match is ordered and complete, so an additional, missing or misplaced command fails it.
    EXPECT_THAT(runsOf("rl-secure"), ElementsAreArray(expected));

    const auto validation = requestsTo("scans/generic-validations");
    ASSERT_EQ(validation.size(), 1u);
    // The version 2.4.1 is cut out of the line "rl-secure 2.4.1 (build 7)", without the tool's
    // name and the build.
    EXPECT_EQ(json::parse(validation[0].body),
              json::parse(R"({"scantool":"REVERSING_LABS","scan_tool_version":"2.4.1",)"
                          R"("team_id":"","revision":"1.2","project_alias":"PRJ"})"));
    const auto upload = requestsTo("scans/reversing-labs");
    ASSERT_EQ(upload.size(), 1u);
    const std::string& body = upload[0].body;
    // The verdict FAIL is uploaded even though the command ended with 0: a failed quality status
    // changes the exit status only with --exit-non-zero-on-fail.
    for (const char* part :
         {"name=\"name\"\r\n\r\nnightly\r\n", "\r\n\r\nFAIL\r\n", "name=\"checksum\"\r\n\r\ns2\r\n",
          "\r\n\r\nSHA1\r\n", "name=\"file_name\"\r\n\r\napp.exe\r\n"}) {
      EXPECT_THAT(body, HasSubstr(part));
    }
    // The scanner's JSON goes into the upload unchanged.
    EXPECT_THAT(body, HasSubstr(kReport));
    const bool html = std::find(c.formats.begin(), c.formats.end(), "rl-html") != c.formats.end();
    // Checks both directions: the part is there when the format was made and missing when it was
    // not.
    EXPECT_EQ(body.find("name=\"html\"") != std::string::npos, html);
    EXPECT_EQ(body.find("name=\"sarif\"") != std::string::npos,
              std::find(c.formats.begin(), c.formats.end(), "sarif") != c.formats.end());
    EXPECT_THAT(
        body, HasSubstr(c.formats.back() == "spdx" ? "\r\n\r\nSPDX\r\n" : "\r\n\r\nCYCLONEDX\r\n"));
    EXPECT_FALSE(fs::exists(store));  // new: removed with all it holds
  }
}

TEST_F(RlScanTest, StoreTable) {
  // The routes and rules are set once for all cases, since none of them changes what the service
  // or the scanner answers.
  serve();
  scanner();
  struct Case {
    std::string name;
    bool precreate;
    bool keep;
    bool defaultStore;
    // Whether the store is still there after the command. It is true if the folder existed before
    // or --keep-scan-data was given.
    bool remains;
  };
  const std::vector<Case> cases = {
      {"default store", false, false, true, false},
      {"new named store", false, false, false, false},
      {"existing named store stays", true, false, false, true},
      {"keep-scan-data", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(toolLogPath());
    // The case's index in the vector gives each one its own folder, store-0 to store-3. This works
    // because `c` is a reference into `cases`; a copy would have an unrelated address.
    const fs::path store = dir.path() / ("store-" + std::to_string(&c - cases.data()));
    if (c.precreate) {
      fs::create_directories(store);
      // Something of the user's in the store, to show afterwards that the cleanup left the
      // contents alone as well as the folder.
      testsupport::writeFile(store / "mine.txt", "user data");
    }
    std::vector<std::string> args = {"scan",         "rl-scan", "--project", "PRJ",
                                     "--scan-alias", "a",       "--input",   "app.exe"};
    if (!c.defaultStore) {
      args.insert(args.end(), {"--store-dir", store.string()});
    }
    if (c.keep) {
      args.push_back("--keep-scan-data");
    }
    const auto res = sigil(args);
    ASSERT_EQ(res.exitStatus, 0) << res.err;
    const auto runs = runsOf("rl-secure");
    // The second run is `init -s <store>`, so its third argument is the store in use. Reading it
    // from there is how the test learns the generated name of the default store.
    const std::string used = runs.at(1).at(2);
    // Removing the package from the store is a separate matter from deleting the folder: for the
    // existing named store `remove` still runs last, although the folder stays. Only
    // --keep-scan-data suppresses it.
    EXPECT_EQ(runs.back()[0] == "remove", !c.keep);
    if (c.defaultStore) {
      EXPECT_EQ(fs::path(used).parent_path(), tmp());
      // The name holds a random UUID, recognised by the 4 that opens the third group and the 8, 9,
      // a or b that opens the fourth, followed by a dot and digits.
      EXPECT_THAT(fs::path(used).filename().string(),
                  ::testing::MatchesRegex("qvd-rl-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-"
                                          "f]{3}-[0-9a-f]{12}\\.[0-9]+"));
    }
    EXPECT_EQ(fs::exists(used), c.remains);
    if (c.precreate) {
      EXPECT_EQ(testsupport::readFile((store / "mine.txt").string()), "user data");
    }
  }
  EXPECT_TRUE(leftovers().empty());

  // A store that is a link into the input's folder: the link goes, what it points at stays.
  fs::remove(toolLogPath());
  const fs::path target = dir.path() / "target";
  fs::create_directories(target);
  testsupport::writeFile(target / "keep.txt", "x");
  const fs::path link = dir.path() / "link-store";
  // Nothing exists at this path yet, so the command sees a new store and has to clear it away.
  auto res = sigil({"scan", "rl-scan", "--project", "PRJ", "--scan-alias", "a", "--input",
                    "app.exe", "--store-dir", link.string()});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  // symlink_status looks at the entry itself and does not follow it, so a link left dangling would
  // be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // The stand-in made a real folder there; a link made before would belong to the user.
  fs::create_directory_symlink(target, link);
  // This time the path is a link that was there before the command, so it counts as an existing
  // store. --keep-reference alone does not keep scan data.
  res = sigil({"scan", "rl-scan", "--project", "PRJ", "--scan-alias", "a", "--input", "app.exe",
               "--store-dir", link.string(), "--keep-reference"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  // Both sides are checked: the folder the link points at keeps its file, and the link itself is
  // neither removed nor turned into a real folder.
  EXPECT_TRUE(fs::exists(target / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(RlScanTest, FailuresOfEachStep) {
  struct Case {
    std::string name;
    // Rules placed before the usual ones. They name no tool, so the first argument and `when`
    // alone decide where they apply.
    json rules;
    std::vector<std::string> extra;
    std::string error;
  };
  // Most entries make one scanner command exit with 3 and expect the message of that step. The
  // last two have no failing command: one prints a version without a dot, the other keeps all
  // answers good and relies on the verdict in the report.
  const std::vector<Case> cases = {
      {"init",
       json::array({{{"arg0", "init"}, {"exit", 3}}}),
       {},
       "\nrl-secure: failed to initialize rl-secure: "},
      {"create",
       json::array({{{"arg0", "create"}, {"exit", 3}}}),
       {},
       "\nrl-secure: failed to create store: "},
      {"scan",
       json::array({{{"arg0", "scan"}, {"exit", 3}}}),
       {},
       "\nrl-secure: failed to scan package: "},
      {"list",
       json::array({{{"arg0", "list"}, {"exit", 3}}}),
       {},
       "\nrl-secure: failed to extract status of the scan: "},
      {"inspect",
       json::array({{{"arg0", "inspect"}, {"exit", 3}}}),
       {"--threat-summary"},
       "\nrl-secure: failed to extract threat summary while scanning: "},
      {"rl-json",
       json::array({{{"arg0", "report"}, {"when", "rl-json"}, {"exit", 3}}}),
       {},
       "failed to generate rl-json report: "},
      {"remove",
       json::array({{{"arg0", "remove"}, {"exit", 3}}}),
       {},
       "\nrl-secure: failed to remove package post scanning: "},
      {"no dot in the version",
       json::array({{{"arg0", "--version"}, {"stdout", "rl-secure 2"}}}),
       {},
       "failed to scan during RL version validation: rl-secure version not found"},
      {"verdict", json::array(), {"--exit-non-zero-on-fail"}, "scan failed with the status fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    fs::remove(toolLogPath());
    serve();
    // "2.4" is enough to be accepted as a version, so the other cases get past the check that
    // "rl-secure 2" fails.
    scanner("rl-secure 2.4", c.rules);
    std::vector<std::string> args = {"scan",         "rl-scan", "--project", "PRJ",
                                     "--scan-alias", "a",       "--input",   "app.exe"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto res = sigil(args);
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr(c.error));
    // The version and verdict cases have no exit status from the tool to report. For them the
    // pattern is an empty string, which any text contains, so this check has no effect.
    EXPECT_THAT(res.err, HasSubstr(c.name == "verdict" || c.name == "no dot in the version"
                                       ? ""
                                       : "failed with exit status 3"));
  }
  // A failing bundle is skipped: the upload goes ahead without it, and the failure is logged.
  fake->reset();
  serve();
  // `when` picks out the one `report` call that has sarif among its arguments; the JSON report and
  // the other bundles still succeed.
  scanner("rl-secure 2.4", json::array({{{"arg0", "report"}, {"when", "sarif"}, {"exit", 4}}}));
  const auto res =
      sigil({"scan", "rl-scan", "--project", "PRJ", "--scan-alias", "a", "--input", "app.exe"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  const std::string body = requestsTo("scans/reversing-labs").at(0).body;
  EXPECT_THAT(body, Not(HasSubstr("name=\"sarif\"")));
  // The other bundles are made and sent although the sarif one failed before them.
  EXPECT_THAT(body, HasSubstr("name=\"html\""));
  // The quotes around the format are escaped in the log, hence the backslashes in the raw string.
  EXPECT_THAT(log(), HasSubstr(R"(failed to generate \"sarif\" report due to: )"));
}

TEST_F(RlScanTest, RefusalsBeforeTheScanner) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    // The defaults describe a project without a team, so only the last case has to set these two.
    bool team = false;
    bool member = true;
  };
  const std::vector<std::string> base = {"--project", "PRJ", "--scan-alias", "a", "--input", "x"};
  // Appends to a complete and valid command line, so that each case differs by what it adds. An
  // option given a second time overrides the one in `base`.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"scan", "rl-scan"};
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::vector<Case> cases = {
      {{"scan", "rl-scan", "--scan-alias", "a"}, "project is mandatory"},
      {with({"extra"}), "\"sigil scan rl-scan\" requires exactly 0 arguments."},
      {with({"--scan-alias", " "}), "name is mandatory for a scan"},
      {with({"--version", ""}), "version is mandatory, ignore for default value"},
      {with({"--input", ""}), "input is mandatory, has to be a file or directory"},
      {with({"--store-dir", " "}), "store-dir is mandatory, ignore for default value"},
      {with({"--sbom", "xml"}),
       "sbom parameter has an invalid value xml. Allowed values are cyclonedx|spdx|no"},
      {with({"--rl-secure-executable", "/no/such/rl"}), "/no/such/rl"},
      {with({}), "restricted to a team that you are not part of", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fake->reset();
    fs::remove(toolLogPath());
    serve(c.team, nullptr, c.member);
    scanner();
    const auto res = sigil(c.args);
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr(c.error));
    // Asking for the version is the only contact with the scanner allowed before a refusal. The
    // loop also accepts no run at all, as when the options are already wrong.
    for (const auto& run : runsOf("rl-secure")) {
      EXPECT_EQ(run.at(0), "--version");
    }
  }
}

TEST_F(RlScanTest, InstallPassesProxyPairsInOrderAndNeverLogsThePassword) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> tail;
  };
  // The first case gives a blank user, which must drop the whole pair, name included. The second
  // gives the pairs in reverse and still expects server, port, user, password, with the spaces
  // around the password trimmed.
  const std::vector<Case> cases = {
      {{"--proxy-server", "proxy.local", "--proxy-port", "3128", "--proxy-user", " "},
       {"--proxy-server", "proxy.local", "--proxy-port", "3128"}},
      {{"--proxy-password", " s3cret ", "--proxy-user", "u", "--proxy-port", "1", "--proxy-server",
        "s"},
       {"--proxy-server", "s", "--proxy-port", "1", "--proxy-user", "u", "--proxy-password",
        "s3cret"}},
  };
  for (const Case& c : cases) {
    fs::remove(toolLogPath());
    std::vector<std::string> args = {"scan", "rl-install", " /opt/rl dir"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto res = sigil(args);
    ASSERT_EQ(res.exitStatus, 0) << res.err;
    // The folder keeps its leading space and inner space and stays a single argument; unlike the
    // proxy values it is not trimmed.
    std::vector<std::string> expected = {"install", "--location", " /opt/rl dir"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // Wrapping `expected` in braces makes a list of one command, so the check also demands that
    // rl-deploy ran exactly once.
    EXPECT_THAT(runsOf("rl-deploy"), ElementsAreArray({expected}));
  }
  // The runs above needed no rule, since the tool succeeds without one; this makes it exit with 2.
  control(json::array({{{"tool", "rl-deploy"}, {"exit", 2}}}));
  const auto res = sigil({"scan", "rl-install", "/opt/rl", "--proxy-password", "s3cret"});
  EXPECT_EQ(res.exitStatus, 1);
  EXPECT_THAT(res.err, HasSubstr("rl-deploy: failed to install: "));
  EXPECT_THAT(res.err, HasSubstr("failed with exit status 2"));
  // The failure is where the command line is most likely to be quoted, so the password is looked
  // for in both output streams and in the log.
  EXPECT_THAT(res.err + res.out + log(), Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace keyvera::tests::scan
