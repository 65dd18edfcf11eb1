#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "cmdline/session.hpp"

namespace keyvera::cmdline::testing {
namespace {

using Events = std::vector<std::string>;

TEST(Hooks, RunInOrderAroundTheRunStep) {
  Session s;
  s.run({"key", "ls", "x"});
  EXPECT_EQ(s.error(), "");
  EXPECT_EQ(s.fixture.events,
            (Events{"pre forge key ls", "run forge key ls x", "post forge key ls"}));
}

TEST(Hooks, PostRunOnlyAfterSuccess) {
  Session s;
  s.fixture.failList = true;
  s.run({"key", "ls"});
  EXPECT_EQ(s.error(), "failed to list keys");
  EXPECT_EQ(s.fixture.events, (Events{"pre forge key ls", "run forge key ls "}));
}

TEST(Hooks, TheNearestHookUpTheTreeRuns) {
  Session s;
  s.find({"key"}).PersistentPreRun = [&](Command& cmd, const std::vector<std::string>&) {
    s.fixture.record("key-pre " + cmd.CommandPath());
  };
  s.run({"key", "generate", "rsa"});
  EXPECT_EQ(s.fixture.events,
            (Events{"key-pre forge key generate rsa", "run forge key generate rsa ",
                    "post forge key generate rsa"}));
  Session other;
  other.find({"key"}).PersistentPreRun = [&](Command&, const std::vector<std::string>&) {
    other.fixture.record("key-pre");
  };
  other.run({"sign", "file", "a"});
  EXPECT_EQ(other.fixture.events.front(), "pre forge sign file");
}

TEST(Hooks, HelpVersionAndCompletionRequestsSkipTheSetUp) {
  struct Case {
    std::vector<std::string> args;
    std::string outPrefix;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Forge command line tool.\n\nUsage:\n"},
      {{"-h"}, "Forge command line tool.\n\nUsage:\n"},
      {{"key", "--help"}, "Manage keys\n\nUsage:\n"},
      {{"key", "--account-id", "X", "ls", "-h"}, "List the keys of the account"},
      {{"--version"}, "forge version 2.0.1\n"},
      {{"-v"}, "forge version 2.0.1\n"},
      {{"-V", "--version"}, "forge version 2.0.1\n"},
      // Given before a sub-command's name, they still count; the reached command's help shows.
      {{"-h", "key", "ls"}, "List the keys of the account"},
      {{"key", "-h", "ls", "x"}, "List the keys of the account"},
      {{"--help", "key"}, "Manage keys\n\nUsage:\n"},
      {{"--version", "key", "ls"}, "forge version 2.0.1\n"},
      {{"-v", "key", "generate", "rsa"}, "forge version 2.0.1\n"},
      {{"__complete", "key", ""}, "describe\tDescribe a key\n"},
      {{"__completeNoDesc", "k"}, "key\n:4\n"},
      // Commands that cannot run show their help.
      {{"completion"}, "Generate the autocompletion script for forge for the specified shell."},
      {{"storage"}, "Keys never leave the service.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::join(c.args, " "));
    Session s;
    s.run(c.args);
    EXPECT_EQ(s.error(), "");
    EXPECT_TRUE(base::hasPrefix(s.out.str(), c.outPrefix)) << s.out.str();
    EXPECT_EQ(s.err.str(), "");
    EXPECT_TRUE(s.fixture.events.empty()) << base::join(s.fixture.events, "; ");
  }
  Session exact;
  exact.run({"--version"});
  EXPECT_EQ(exact.out.str(), "forge version 2.0.1\n");
}

TEST(Hooks, HelpAndCompletionCommandsRunTheSetUp) {
  Session help;
  help.run({"help", "key", "ls"});
  EXPECT_EQ(help.error(), "");
  EXPECT_EQ(help.fixture.events, (Events{"pre forge help", "post forge help"}));
  Session direct;
  direct.run({"key", "ls", "--help"});
  EXPECT_EQ(help.out.str(), direct.out.str()) << "help COMMAND shows what COMMAND --help shows";

  Session completion;
  completion.run({"completion", "bash"});
  EXPECT_EQ(completion.error(), "");
  EXPECT_EQ(completion.fixture.events,
            (Events{"pre forge completion bash", "post forge completion bash"}));
  EXPECT_TRUE(base::contains(completion.out.str(), "complete -F __forge_complete forge"));
}

TEST(Hooks, HelpForAnUnknownTopic) {
  // The fixture's root checks its own arguments, so a stray word finds the root.
  Session s;
  s.run({"help", "nothing"});
  EXPECT_TRUE(base::hasPrefix(s.out.str(), "Forge command line tool.\n\nUsage:")) << s.out.str();

  Command root("tool");
  auto a = std::make_unique<Command>("alpha");
  a->Run = [](Command&, const std::vector<std::string>&) {};
  root.AddCommand(std::move(a));
  std::ostringstream out;
  root.SetOut(out);
  root.ExecuteC({"help", "nothing"});
  EXPECT_TRUE(
      base::hasPrefix(out.str(), "Unknown help topic [`nothing`]\nUsage:\n  tool [command]"))
      << out.str();
}

TEST(Hooks, HelpGoesThroughTheHelpFunction) {
  Session s;
  s.root->SetHelpFunc([&](Command& cmd, const std::vector<std::string>&) {
    cmd.OutOrStdout() << "custom help of " << cmd.CommandPath() << "\n";
  });
  s.run({"key", "ls", "--help"});
  EXPECT_EQ(s.out.str(), "custom help of forge key ls\n");
  // A group's run step can show its help on another writer.
  std::ostringstream err;
  Command& key = s.find({"key"});
  key.SetOut(err);
  key.Help();
  EXPECT_EQ(err.str(), "custom help of forge key\n");
}

}  // namespace
}  // namespace keyvera::cmdline::testing
