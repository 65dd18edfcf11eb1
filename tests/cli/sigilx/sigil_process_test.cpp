// The built program run as a process: what it prints, its exit status, and whether the set-up ran
// (the log file is its trace).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/tempdir.hpp"

namespace keyvera {
namespace {

struct Row {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  int status;
  std::string out;  // exact; a prefix when it ends with "..."; a part when it also starts so
  std::string err;
  bool logFile;
};

void expectText(const std::string& got, const std::string& want) {
  if (want.size() >= 6 && want.substr(0, 3) == "..." && want.substr(want.size() - 3) == "...") {
    EXPECT_THAT(got, testing::HasSubstr(want.substr(3, want.size() - 6)));
  } else if (want.size() >= 3 && want.substr(want.size() - 3) == "...") {
    EXPECT_THAT(got, testing::StartsWith(want.substr(0, want.size() - 3)));
  } else {
    EXPECT_EQ(got, want);
  }
}

TEST(SigilProcess, CommandLineTable) {
  const std::string rootHelp = "Keyvera command line client.\n\nUsage:\n  sigil\n...";
  const std::vector<Row> rows = {
      {"no arguments: set-up, help on stderr", {}, {}, 0, "", rootHelp, true},
      {"unknown word: no set-up",
       {"foo"},
       {},
       1,
       "",
       "sigil: 'foo' is not a sigil command.\nSee 'sigil --help'\n",
       false},
      {"--help: stdout, no set-up", {"--help"}, {}, 0, rootHelp, "", false},
      {"-h", {"-h"}, {}, 0, rootHelp, "", false},
      {"--version", {"--version"}, {}, 0, "sigil version 1.59.0\n", "", false},
      {"-v", {"-v"}, {}, 0, "sigil version 1.59.0\n", "", false},
      {"unknown option", {"--bogus"}, {}, 1, "", "unknown flag: --bogus\n", false},
      // A host that does not parse fails every command that reaches the set-up.
      {"bad host: help fails",
       {"help"},
       {"QV_HOST=https://h:abc/"},
       1,
       "",
       "failed to setup restclient for host \"https://h:abc/\": url parsing error for: "
       "https://h:abc/: parse \"https://h:abc/\": invalid port \":abc\" after host\n",
       true},
      {"bad host with a password: masked",
       {"help"},
       {"QV_HOST=https://u:s3cr3t@h:abc/"},
       1,
       "",
       "failed to setup restclient for host \"https://u:***@h:abc/\": url parsing error for: "
       "https://u:***@h:abc/: parse \"https://u:***@h:abc/\": invalid port \":abc\" after "
       "host\n",
       true},
      {"bad host: completion fails",
       {"completion", "bash"},
       {"QV_HOST=https://h:abc/"},
       1,
       "",
       "failed to setup restclient for host...",
       true},
      {"bad host: --help works", {"--help"}, {"QV_HOST=https://h:abc/"}, 0, rootHelp, "", false},
      {"bad host: --version works",
       {"--version"},
       {"QV_HOST=https://h:abc/"},
       0,
       "sigil version 1.59.0\n",
       "",
       false},
      {"help runs the set-up", {"help"}, {}, 0, rootHelp, "", true},
      {"log on stderr: no log file", {}, {"QV_LOG_OUTPUT=stderr"}, 0, "", "..." + rootHelp, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    keyvera::testsupport::TempDir home;
    std::vector<std::string> env = {"HOME=" + home.str(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), row.env.begin(), row.env.end());
    platform::process::Options options;
    options.environment = env;
    const auto result = platform::process::Run(SIGIL_PATH, row.args, options);
    EXPECT_EQ(result.exitStatus, row.status);
    expectText(result.out, row.out);
    expectText(result.err, row.err);
    EXPECT_EQ(std::filesystem::exists(home.path() / ".quillmark/logs/sigil.log"), row.logFile);
    if (!row.logFile) {
      EXPECT_FALSE(std::filesystem::exists(home.path() / ".quillmark"));
    }
  }
}

}  // namespace
}  // namespace keyvera

namespace keyvera {
namespace {

constexpr const char* kTeamsPath = "/quillmark/api/v1/users/me/teams";

// sigil run as a process against the fake service, in a fresh home.
class SigilAgainstFake : public testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<tests::fakes::FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override { fresh(); }
  // Each row starts without a log and with the service's log empty.
  void fresh() {
    fake->reset();
    fake->addRoute(
        {"GET", kTeamsPath, {}, {{200, R"([{"id":"t-1","name":"Ops","active":true}])"}}});
    std::filesystem::remove_all(home.path() / ".quillmark");
  }

  // `shell`, when given, is a /bin/sh command line that starts sigil as "$0" "$@" with its
  // standard output redirected; `env` adds to the environment.
  platform::process::Result run(const std::vector<std::string>& args, const std::string& shell = "",
                                const std::vector<std::string>& env = {}) {
    platform::process::Options options;
    options.environment = {"HOME=" + home.str(), "PATH=/usr/bin:/bin", "QV_HOST=" + fake->baseUrl(),
                           "QV_CA_FILE=" + fake->caFile(), "QV_API_KEY=test-api-key"};
    options.environment->insert(options.environment->end(), env.begin(), env.end());
    if (shell.empty()) {
      return platform::process::Run(SIGIL_PATH, args, options);
    }
    std::vector<std::string> words = {"-c", shell, SIGIL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return platform::process::Run("/bin/sh", words, options);
  }
  bool setUpRan() const { return std::filesystem::exists(logFile()); }
  std::filesystem::path logFile() const { return home.path() / ".quillmark/logs/sigil.log"; }

  static inline std::unique_ptr<tests::fakes::FakeService> fake;
  testsupport::TempDir home;
};

// A help or version option before a sub-command's name still means help or version: the reached
// command's help (or the version) on standard output, no set-up, nothing sent to the service.
TEST_F(SigilAgainstFake, HelpOrVersionBeforeASubCommandRunsNothing) {
  struct Row {
    std::vector<std::string> args;
    std::string out;  // a prefix
  } rows[] = {
      {{"user", "accounts", "-h", "update", "6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20"},
       "Update active account to AccountID\n\nUsage:\n  sigil user accounts update ACCOUNT-ID\n"},
      {{"credentials", "-h", "delete"},
       "Deletes saved credentials from the OS credential store if any\n\nUsage:\n  sigil "
       "credentials delete\n"},
      {{"--version", "team", "ls"}, "sigil version 1.59.0\n"},
      {{"-v", "user", "accounts", "update", "Main"}, "sigil version 1.59.0\n"},
      {{"--help", "team", "ls"}, "List teams\n\nUsage:\n  sigil team ls\n"},
      {{"-h", "team"}, "Manage teams\n\nUsage:\n  sigil team\n  sigil team [command]\n"},
      {{"team", "--help", "ls"}, "List teams\n\nUsage:\n  sigil team ls\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    fresh();
    const auto result = run(row.args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.out, testing::StartsWith(row.out));
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(setUpRan());
    EXPECT_TRUE(fake->requests().empty());
  }
}

// libcurl (and the libraries beneath it) comes in with the first request: never for the
// commands that send none, though help and completion build the client.
TEST_F(SigilAgainstFake, LibcurlIsLoadedOnlyToSendARequest) {
  struct Row {
    std::vector<std::string> args;
    bool loads;
  } rows[] = {
      {{"--version"}, false},
      {{"--help"}, false},
      {{"completion", "bash"}, false},
      {{"team", "ls"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const auto result = run(row.args, "", {"QV_LOG_OUTPUT=discard", "LD_DEBUG=files"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err.find("libcurl.so.4") != std::string::npos, row.loads);
  }
}

// Output that cannot be written fails the run with a message on standard error; a closed
// standard output is not taken over by the log file.
TEST_F(SigilAgainstFake, OutputThatCannotBeWrittenFailsTheRun) {
  const auto normal = run({"team", "ls"});
  EXPECT_EQ(normal.exitStatus, 0) << normal.err;
  EXPECT_THAT(normal.out, testing::HasSubstr("Team Active"));
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].header("User-Agent"),
              testing::ElementsAre("Keyvera-CLI/1.59.0 (windows; amd64)"));

  struct Row {
    std::vector<std::string> args;
    std::string shell;
    std::string err;
  } rows[] = {
      {{"team", "ls"},
       R"(exec "$0" "$@" >/dev/full)",
       "failed to write to standard output: No space left on device\n"},
      {{"team", "ls"},
       R"(exec "$0" "$@" >&-)",
       "failed to write to standard output: Bad file descriptor\n"},
      {{"--help"},
       R"(exec "$0" "$@" >/dev/full)",
       "failed to write to standard output: No space left on device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shell + " " + testing::PrintToString(row.args));
    fresh();
    const auto result = run(row.args, row.shell);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, row.err);
    if (setUpRan()) {
      EXPECT_THAT(testsupport::readFile(logFile().string()),
                  testing::Not(testing::HasSubstr("Team Active")));
    }
  }
}

}  // namespace
}  // namespace keyvera
