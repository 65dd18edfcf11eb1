#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/session.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cmdline::testing {
namespace {

std::string golden(const std::string& name) {
  return testsupport::readFile(std::string(CMDLINE_TESTDATA) + "/" + name);
}

std::string helpOf(const std::vector<std::string>& args) {
  Session s;
  std::vector<std::string> full = args;
  full.push_back("--help");
  s.run(full);
  EXPECT_EQ(s.error(), "");
  return s.out.str();
}

TEST(Help, GoldenTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
  };
  const std::vector<Case> cases = {
      {{}, "help_root.txt"},
      {{"key"}, "help_key.txt"},
      {{"key", "ls"}, "help_key_ls.txt"},
      {{"key", "generate", "rsa"}, "help_key_generate_rsa.txt"},
      {{"sign", "file"}, "help_sign_file.txt"},
      {{"help"}, "help_help.txt"},
      {{"completion", "bash"}, "help_completion_bash.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(helpOf(c.args), golden(c.file));
  }
}

TEST(Help, TheHelpCommandShowsTheOptionsOfCommandsTheWalkNeverReached) {
  Session s;
  s.run({"help", "key", "ls"});
  EXPECT_EQ(s.error(), "");
  EXPECT_EQ(s.out.str(), golden("help_key_ls.txt"));
}

TEST(Help, UsageIsTheHelpWithoutTheDescription) {
  Session s;
  s.run({"key", "--help"});  // a run that reaches key gives it the framework's options
  Command& key = s.find({"key"});
  EXPECT_EQ(key.UsageString(), golden("usage_key.txt"));
  EXPECT_EQ(key.HelpString(), "Manage keys\n\n" + golden("usage_key.txt"));
}

TEST(Help, UseLines) {
  Session s;
  s.run({"--version"});
  EXPECT_EQ(s.find({"key", "describe"}).UseLine(), "forge key describe ALIAS [flags]");
  EXPECT_EQ(s.find({"key"}).UseLine(), "forge key") << "flags switched off in its use line";
  EXPECT_EQ(s.find({"help"}).UseLine(), "forge help [command] [flags]");
  EXPECT_EQ(s.find({"key", "ls"}).NameAndAliases(), "ls, list");
  EXPECT_EQ(s.find({"key", "ls"}).CommandPath(), "forge key ls");

  // Without options there is nothing to announce.
  Command bare("bare ARG");
  EXPECT_EQ(bare.UseLine(), "bare ARG");
}

TEST(Help, SortingCanBeSwitchedOff) {
  Session s;
  s.root->SortCommands = false;
  std::vector<std::string> names;
  for (Command* c : s.root->Commands()) {
    names.push_back(c->Name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"key", "sign", "secret", "storage"}));
  s.root->SortCommands = true;
  names.clear();
  for (Command* c : s.root->Commands()) {
    names.push_back(c->Name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"key", "secret", "sign", "storage"}));
}

TEST(Help, Availability) {
  Session s;
  s.run({"--version"});
  EXPECT_FALSE(s.find({"secret"}).IsAvailableCommand()) << "hidden";
  EXPECT_FALSE(s.find({"help"}).IsAvailableCommand()) << "listed, but not as an available one";
  EXPECT_TRUE(s.find({"storage"}).IsAdditionalHelpTopicCommand());
  EXPECT_FALSE(s.find({"storage"}).IsAvailableCommand());
  EXPECT_TRUE(s.find({"completion"}).IsAvailableCommand()) << "not runnable, but has sub-commands";
  EXPECT_TRUE(s.find({"key"}).HasAvailableSubCommands());
  EXPECT_FALSE(s.find({"key", "ls"}).HasAvailableSubCommands());
}

TEST(Help, TheFrameworksCommandsAreAddedOnceAndNotOverTheTreesOwn) {
  Fixture f;
  auto root = newForge(f);
  auto mine = std::make_unique<Command>("completion");
  mine->Short = "My own completion";
  mine->Run = [&](Command&, const std::vector<std::string>&) { f.record("mine"); };
  root->AddCommand(std::move(mine));
  std::ostringstream out;
  root->SetOut(out);
  root->ExecuteC({"--version"});
  root->ExecuteC({"completion"});
  int completions = 0, helps = 0;
  for (Command* c : root->Commands()) {
    completions += c->Name() == "completion" ? 1 : 0;
    helps += c->Name() == "help" ? 1 : 0;
  }
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(helps, 1);
  EXPECT_NE(std::find(f.events.begin(), f.events.end(), "mine"), f.events.end());
}

// The help option takes -h only where no option the command sees has it: its own, its
// persistent ones, its ancestors' persistent ones, a name counting where it is nearest.
TEST(Help, HelpTakesTheShorthandOnlyWhenFree) {
  struct Case {
    const char* name;
    std::function<void(Command& root, Command& child)> define;
    const char* shorthand;
  };
  bool b = false;
  const Case cases[] = {
      {"free", [](Command&, Command&) {}, "h"},
      {"own option", [&](Command&, Command& c) { c.Flags().BoolVarP(&b, "host", "h", false, ""); },
       ""},
      {"own persistent",
       [&](Command&, Command& c) { c.PersistentFlags().BoolVarP(&b, "host", "h", false, ""); }, ""},
      {"ancestor's persistent",
       [&](Command& r, Command&) { r.PersistentFlags().BoolVarP(&b, "host", "h", false, ""); }, ""},
      {"ancestor's local only",
       [&](Command& r, Command&) { r.Flags().BoolVarP(&b, "host", "h", false, ""); }, "h"},
      {"ancestor's shadowed by own name",
       [&](Command& r, Command& c) {
         r.PersistentFlags().BoolVarP(&b, "host", "h", false, "");
         c.Flags().BoolVar(&b, "host", false, "");
       },
       "h"},
  };
  for (const Case& c : cases) {
    auto root = std::make_unique<Command>("root");
    auto child = std::make_unique<Command>("child");
    Command& kid = *child;
    root->AddCommand(std::move(child));
    c.define(*root, kid);
    kid.InitDefaultHelpFlag();
    const Flag* help = kid.Flags().Lookup("help");
    ASSERT_NE(help, nullptr) << c.name;
    EXPECT_EQ(help->Shorthand, c.shorthand) << c.name;
  }
}

}  // namespace
}  // namespace keyvera::cmdline::testing
