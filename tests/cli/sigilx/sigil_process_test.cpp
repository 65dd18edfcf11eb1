// The built program run as a process: what it prints, its exit status, and whether the set-up ran
// (the log file is its trace).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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
