// `healthcheck` as a process against the fake service: the report for each kind of service data,
// which checks run for which options, the tool report the service receives, the one warning in
// sigil.log, and where the credentials were picked up.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/fake_client.hpp"
#include "support/secret_session.hpp"
#include "support/tempdir.hpp"

namespace keyvera {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Read with GET for the user part of the report. The tool report goes with POST to the parent
// path, so the method alone tells the two checks apart in the recorded requests.
constexpr const char* kUserDataPath = "/quillmark/api/v1/health-check/user-health-check";
constexpr const char* kReportPath = "/quillmark/api/v1/health-check";

// Creates the parent folders as needed and replaces a file that is already there.
void writeFile(const std::filesystem::path& path, const std::string& text, int mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // mode is set. The chmod after it gives the exact mode, which the umask could otherwise narrow.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// Runs the built program as a child process and looks at it from outside: exit status, console
// output, log file and the requests the fake recorded. Each test has its own home and tools
// folders; several runs within a test share them.
class HealthCheckProcess : public testing::Test {
 protected:
  // The API key check is off, so that a run without credentials still gets its answers.
  static void SetUpTestSuite() {
    fake = std::make_unique<tests::fakes::FakeService>(tests::fakes::FakeOptions{"", false});
  }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    // Stand-in signing tools: two in bin/, one in a folder whose name holds a backslash and n,
    // and a nuget that cannot be run, so it counts as missing.
    writeFile(tools.path() / "bin/signtool", "#!/bin/sh\n", 0755);
    // The scripts hold nothing but the first line. What counts for the report is that a file of
    // this name can be run from the PATH.
    writeFile(tools.path() / "bin/jarsigner", "#!/bin/sh\n", 0755);
    writeFile(tools.path() / "bin/nuget", "#!/bin/sh\n", 0644);
    writeFile(tools.path() / "we\\nird/mage", "#!/bin/sh\n", 0755);
  }

  // Holds the two test folders and nothing of the machine's own PATH, so signing tools installed
  // on the machine cannot change the report.
  std::string toolPath() const {
    return (tools.path() / "bin").string() + ":" + (tools.path() / "we\\nird").string();
  }

  // Registers the answer to the user-data call. A test has to call this before run() if its
  // options include the user check.
  void serveUserData(int status, const std::string& body) const {
    fake->addRoute({"GET", kUserDataPath, {}, {{status, body}}});
  }
  // A status other than 200 comes with a plain word as its body, not JSON.
  void serveReport(int status) const {
    fake->addRoute({"POST", kReportPath, {}, {{status, status == 200 ? "{}" : "refused"}}});
  }

  // sigil healthcheck in a fresh home; `env` adds to or overrides the defaults.
  platform::process::Result run(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}) {
    // Removes settings and log of the run before, so log() and warnings() describe the latest run
    // only. Files a test puts elsewhere under home, such as props/, stay.
    std::filesystem::remove_all(home.path() / ".quillmark");
    platform::process::Options options;
    options.environment = {"HOME=" + home.str(), "PATH=" + toolPath(), "QV_HOST=" + fake->baseUrl(),
                           "QV_CA_FILE=" + fake->caFile()};
    for (const std::string& entry : env) {
      // The name keeps its equals sign, so "PATH=" cannot match a longer name that begins with
      // PATH. An entry therefore has to contain one: npos + 1 is 0, which would give an empty name
      // that matches every default.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      // The default is taken out before the new entry goes in, so no name appears twice in the
      // child's environment.
      std::erase_if(*options.environment,
                    [&name](const std::string& old) { return old.starts_with(name); });
      options.environment->push_back(entry);
    }
    std::vector<std::string> words = {"healthcheck"};
    words.insert(words.end(), args.begin(), args.end());
    return platform::process::Run(SIGIL_PATH, words, options);
  }
  std::string log() const {
    return testsupport::readFile((home.path() / ".quillmark/logs/sigil.log").string());
  }
  // The warnings of the health check itself (the set-up may warn about missing sources).
  std::vector<std::string> warnings() const {
    // Reads the log line by line. This counts warnings correctly because the logger writes the
    // line breaks of a message as \n, which keeps each record on one line.
    std::vector<std::string> out;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("level=\"warning\" msg=\"issues when running health check: ") !=
          std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }

  static inline std::unique_ptr<tests::fakes::FakeService> fake;
  testsupport::TempDir home;
  testsupport::TempDir tools;
};

// The certificate path names a file that is not there. The runs that use this set must still end
// with status 0, so the report does not depend on loading the certificate.
const std::vector<std::string> kBothSecrets = {"QV_API_KEY=kv-api-7f3a9c2e41",
                                               "QV_CLIENT_CERT_PASSWORD=pw-5150",
                                               "QV_CLIENT_CERT_FILE=/nonexistent/client.p12"};

// Compares the whole console output for combinations of user data and credentials. Exit status 0
// and an empty error stream are required in each row, also where the user-data call fails or no
// credentials are set.
TEST_F(HealthCheckProcess, GoldenReports) {
  struct Row {
    std::string golden;
    std::string fixture;  // empty: the user-data call fails
    std::vector<std::string> env;
  } rows[] = {
      {"full.golden", "health-full.json", kBothSecrets},
      {"1fa.golden", "health-1fa.json", {"QV_API_KEY=kv-api-7f3a9c2e41"}},
      {"empty.golden", "health-empty.json", kBothSecrets},
      {"user-data-failed.golden", "", kBothSecrets},
      {"no-credentials.golden", "health-full.json", {}},
      {"no-credentials-failed.golden", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    fake->reset();
    if (row.fixture.empty()) {
      serveUserData(500, R"({"message":"user data unavailable"})");
    } else {
      serveUserData(200, testsupport::golden(TESTDATA_DIR, row.fixture));
    }
    serveReport(200);
    const auto result = run({}, row.env);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string want = testsupport::golden(TESTDATA_DIR, row.golden);
    // The tools folder and the address of the fake change from run to run, so the golden files
    // hold marks that are filled in here before the comparison.
    want = base::replaceAll(want, "@TOOLS@", tools.str());
    want = base::replaceAll(want, "@HOST@", fake->baseUrl());
    EXPECT_EQ(result.out, want);
    // The secrets never reach the console or the log.
    for (const char* secret : {"kv-api-7f3a9c2e41", "pw-5150"}) {
      // Console and log are searched together. The masked forms may appear, but the full values
      // may not.
      EXPECT_THAT(result.out + log(), Not(HasSubstr(secret)));
    }
  }
}

// The requests show which checks ran: GET stands for the user check and POST for the tool check.
// GET comes first whatever the order of the options, and --user=false acts like no option at all,
// so both checks run.
TEST_F(HealthCheckProcess, ChecksForEachOptionSet) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> requests;
  } rows[] = {
      {{}, {"GET", "POST"}},
      {{"--all"}, {"GET", "POST"}},
      {{"--user", "--tools"}, {"GET", "POST"}},
      {{"--tools", "--user"}, {"GET", "POST"}},
      {{"--all", "--tools"}, {"GET", "POST"}},
      {{"--user"}, {"GET"}},
      {{"--tools"}, {"POST"}},
      {{"--user=false"}, {"GET", "POST"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    fake->reset();
    serveUserData(200, testsupport::golden(TESTDATA_DIR, "health-full.json"));
    serveReport(200);
    const auto result = run(row.args, kBothSecrets);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> methods;
    for (const auto& request : fake->requests()) {
      methods.push_back(request.method);
    }
    EXPECT_EQ(methods, row.requests);
    // Each section has to be printed exactly when its request was made. With one or two requests
    // in a fixed order, the first being GET means the user check ran, and the last being POST
    // means the tool check ran.
    EXPECT_EQ(result.out.find("--------- User credentials") != std::string::npos,
              row.requests.front() == "GET");
    EXPECT_EQ(result.out.find("--------- Signing tools") != std::string::npos,
              row.requests.back() == "POST");
  }
  // A stray word is an error in use and ends with status 1, unlike a failed check, which still
  // ends with 0.
  const auto stray = run({"extra"});
  EXPECT_EQ(stray.exitStatus, 1);
  EXPECT_THAT(stray.err, testing::StartsWith("\"sigil healthcheck\" accepts no arguments."));
}

TEST_F(HealthCheckProcess, ToolReportTheServiceReceives) {
  // The first row expects jarsigner, mage and signtool; nuget is absent because its file has no
  // execute bit. In the second row the tools list and configure_credentials are left out
  // altogether, not sent as an empty list or false: no tool is on that PATH and only one of the
  // two secrets is set.
  struct Row {
    std::string name;
    std::string path;
    std::vector<std::string> env;
    std::string body;
  } rows[] = {
      {"tools found, both secrets", toolPath(), kBothSecrets,
       R"({"signing_tools":[{"os":{"name":"windows"},"tools":[{"name":"jarsigner"},)"
       R"({"name":"mage"},{"name":"signtool"}]}],"configure_credentials":true})"},
      {"no tools, the API key only",
       (tools.path() / "none").string(),
       {"QV_API_KEY=kv-api-7f3a9c2e41"},
       R"({"signing_tools":[{"os":{"name":"windows"}}]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake->reset();
    serveReport(200);
    std::vector<std::string> env = row.env;
    // Goes through the same override as the other entries, so it replaces the default PATH of
    // run().
    env.push_back("PATH=" + row.path);
    const auto result = run({"--tools"}, env);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kReportPath);
    // Compared as text and not as parsed JSON, so the field order and the line end after the body
    // are fixed as well.
    EXPECT_EQ(requests[0].body, row.body + "\n");
    EXPECT_TRUE(warnings().empty()) << log();
  }
  // Without tools and without credentials the console still names each tool with "Mapped: No".
  EXPECT_EQ(run({"--tools"}, {"PATH=" + (tools.path() / "none").string()}).out,
            "--------- Signing tools ---------\nApksigner: \n\tMapped: No\nJarsigner: \n\tMapped: "
            "No\nMage: \n\tMapped: No\nNuget: \n\tMapped: No\nSigntool: \n\tMapped: No\nSigntool "
            "32 bit: \n\tMapped: No\n\n");
}

// Failures of the checks do not change the exit status or the error stream; they are gathered into
// a single warning in the log. Two failures give one line that counts 2 errors, not two lines.
TEST_F(HealthCheckProcess, OneWarningForEveryFailure) {
  const std::string userError =
      "status_code=500, message={\\\"message\\\":\\\"user data unavailable\\\"}";
  struct Row {
    std::vector<std::string> args;
    bool userFails, reportFails;
    // The backslashes are doubled because the log holds \n and \t as two characters each, not as a
    // real line break and tab.
    std::string warning;  // a part of the one warning line; empty: none
  } rows[] = {
      {{"--user"},
       true,
       false,
       "issues when running health check: 1 error occurred:\\n\\t* status_code=500"},
      {{"--tools"},
       false,
       true,
       "issues when running health check: 1 error occurred:\\n\\t* status_code=400"},
      {{},
       true,
       true,
       "issues when running health check: 2 errors occurred:\\n\\t* status_code=500"},
      {{}, false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    fake->reset();
    serveUserData(row.userFails ? 500 : 200,
                  row.userFails ? R"({"message":"user data unavailable"})"
                                : testsupport::golden(TESTDATA_DIR, "health-full.json"));
    serveReport(row.reportFails ? 400 : 200);
    const auto result = run(row.args, kBothSecrets);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto lines = warnings();
    if (row.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << log();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << log();
    EXPECT_THAT(lines[0], HasSubstr(row.warning));
    if (row.userFails && row.reportFails) {
      // The user-data error first, the report's second.
      const std::size_t user = lines[0].find("status_code=500");
      // Searches with the bullet in front, so the match is the start of the second entry in the
      // list.
      const std::size_t report = lines[0].find("\\n\\t* status_code=400");
      EXPECT_NE(report, std::string::npos) << lines[0];
      // This also fails when the first search found nothing, since npos is larger than any
      // position.
      EXPECT_LT(user, report);
      // The message ends with two escaped line breaks right before its closing quote.
      EXPECT_THAT(lines[0], HasSubstr("\\n\\n\""));
    }
  }
}

TEST_F(HealthCheckProcess, UnreadableThreatDetectionIsADebugLine) {
  nlohmann::json data =
      nlohmann::json::parse(testsupport::golden(TESTDATA_DIR, "health-full.json"));
  // The field is a string that itself holds JSON, so the outer document stays valid while the
  // inner text breaks off after the colon and cannot be parsed.
  data["account_settings"]["threat_detection"] = "{\"FOSSA\":";
  serveUserData(200, data.dump());
  // The message is written at debug level, so the level is set for this run to have it in the log.
  // The report shows a dash in that place and the run still succeeds.
  const auto result = run({"--user"}, {"QV_API_KEY=k", "QV_LOG_LEVEL=debug"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nThreat detection: -\n"));
  EXPECT_THAT(log(),
              HasSubstr("level=\"debug\" msg=\"Error parsing threat detection json string: "));
}

// Where each secret came from, as the report labels it.
TEST_F(HealthCheckProcess, SourceLabels) {
  serveUserData(200, testsupport::golden(TESTDATA_DIR, "health-1fa.json"));
  // Lies in props/ and not in .quillmark, which run() deletes, so one file serves both runs.
  // QV_HOME tells the program where to find it.
  writeFile(home.path() / "props/qvk-config.properties",
            "QV_API_KEY=kv-file-key-2024\nQV_CLIENT_CERT_PASSWORD=file-pass-99\n");
  const auto fromFile = run({"--user"}, {"QV_HOME=" + (home.path() / "props").string()});
  EXPECT_THAT(fromFile.out,
              HasSubstr("\n\tAPI key: kv-fixxxxxxxxx24 (Pulled from property file)\n"));
  // Masking keeps the length: this 12-character password shows its first 4 and last 2 characters
  // with six x between them. For the secrets in these tests the visible front is a third of the
  // length, rounded down, so the 16-character key above shows 5.
  EXPECT_THAT(fromFile.out, HasSubstr("\n\tClient certificate password: filexxxxxx99 (Pulled "
                                      "from property file)\n"));

  // The source is settled for each secret by itself: the environment wins for the API key, while
  // the password still comes from the file.
  const auto mixed =
      run({"--user"}, {"QV_HOME=" + (home.path() / "props").string(), "QV_API_KEY=env-key-0001"});
  EXPECT_THAT(mixed.out,
              HasSubstr("\n\tAPI key: env-xxxxxx01 (Pulled from environment variable)\n"));
  EXPECT_THAT(mixed.out, HasSubstr("(Pulled from property file)\n"));
}

// These two variables carry the address and CA file of the outer test's fake into the inner run,
// which is a process of its own.
constexpr const char* kSessionFakeUrl = "KEYVERA_HC_FAKE_URL";
constexpr const char* kSessionFakeCa = "KEYVERA_HC_FAKE_CA";

// This test runs twice. The outer run serves the user data and starts the test again inside a
// private session; the inner run takes the first branch, saves the credentials with one process
// and reads them back with another. The label can then only come from the store, as no key is
// passed in the environment.
TEST_F(HealthCheckProcess, SourceLabelFromTheSecretService) {
  if (testsupport::inPrivateSession()) {
    platform::process::Options options;
    // getenv returns null for a missing variable, which a std::string cannot be built from. The
    // inner run relies on the outer one having set both.
    options.environment =
        std::vector<std::string>{"QV_HOST=" + std::string(std::getenv(kSessionFakeUrl)),
                                 "QV_CA_FILE=" + std::string(std::getenv(kSessionFakeCa))};
    // Passed on from the private session so that both processes share one home and one bus; the
    // bus address is how they reach the secret service. A name that is not set is skipped.
    for (const char* name : {"HOME", "PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) {
        options.environment->push_back(std::string(name) + "=" + value);
      }
    }
    const auto saved = platform::process::Run(
        SIGIL_PATH, {"credentials", "save", "store-key-31415", "store-pass-27"}, options);
    // Stops here if saving failed, since the report after it would have nothing to show.
    ASSERT_EQ(saved.exitStatus, 0) << saved.err;
    const auto report = platform::process::Run(SIGIL_PATH, {"healthcheck", "--user"}, options);
    ASSERT_EQ(report.exitStatus, 0) << report.err;
    EXPECT_THAT(report.out,
                HasSubstr("\n\tAPI key: storexxxxxxxx15 (Pulled from OS credential store)\n"));
    EXPECT_THAT(report.out, HasSubstr("\n\tClient certificate password: storxxxxxxx27 (Pulled "
                                      "from OS credential store)\n"));
    // Ends the inner run; going on would start yet another session from inside this one.
    return;
  }
  if (!testsupport::privateSessionAvailable()) {
    GTEST_SKIP() << "gnome-keyring-daemon and dbus-run-session are needed for this test";
  }
  serveUserData(200, testsupport::golden(TESTDATA_DIR, "health-1fa.json"));
  testsupport::TempDir dir;
  // The call has to finish before the outer test returns, because the inner programs talk to this
  // test's fake and not to the one their own process starts.
  const testsupport::SessionRun session = testsupport::runInPrivateSession(
      dir.path(), {std::string(kSessionFakeUrl) + "=" + fake->baseUrl(),
                   std::string(kSessionFakeCa) + "=" + fake->caFile()});
  EXPECT_EQ(session.status, 0) << session.output;
  // Status 0 is not enough: gtest also ends with 0 when the test was skipped or none matched. This
  // line appears only if one test really ran and passed.
  EXPECT_THAT(session.output, HasSubstr("[  PASSED  ] 1 test.")) << session.output;
}

}  // namespace
}  // namespace keyvera
