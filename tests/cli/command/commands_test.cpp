// The two builders every command is made with: a verb owns its options record and hands it, filled
// from the command line, to its run step; a group takes no arguments and shows its help on the
// context's error stream. Then sigil's own groups, built by AddCommands, as the user meets them.
#include "cli/command/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/command_run.hpp"

namespace keyvera::cli::command {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct ListOptions {
  int page = -1;
  int size = 100;
  std::string filter;
  std::string word;  // the positional word, filled by the run step

  void Bind(cmdline::FlagSet& flags) {
    flags.IntVarP(&page, "page", "p", -1, "Page to show");
    flags.IntVarP(&size, "size", "s", 100, "Page size");
    flags.StringVarP(&filter, "filter", "", "", "Filter");
  }
};

// What the run step of the verb below saw.
struct Seen {
  bool ran = false;
  ListOptions opts;
  bool sizeGiven = false;
};

// Built and returned as every constructor does: no options record outlives this function but the
// one the command owns.
std::unique_ptr<cmdline::Command> newListVerb(Seen& seen) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls [WORD]", .aliases = {"list"}, .shortText = "List things"}, RequiresMaxArgs(1),
      [&seen](cmdline::Command& cmd, ListOptions& opts, const Args& args) {
        opts.word = args.empty() ? "" : args[0];
        seen = {true, opts, cmd.Flags().Changed("size")};
      });
}

TEST(VerbCommand, OptionsBoundToFlagsReachTheRunStep) {
  struct Row {
    std::vector<std::string> args;
    int page, size;
    std::string filter, word;
    bool sizeGiven;
  } rows[] = {
      {{"ls"}, -1, 100, "", "", false},
      {{"list", "-p", "2", "--size=5", "w"}, 2, 5, "", "w", true},
      {{"ls", "w", "--filter", "a b", "-s", "100"}, -1, 100, "a b", "w", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    Seen seen;
    testsupport::StreamContext io;
    // Moved once more, as a command is when it joins a tree by value.
    auto verb = newListVerb(seen);
    auto moved = std::make_unique<cmdline::Command>(std::move(*verb));
    verb.reset();
    const auto run = testsupport::runUnderRoot(io, std::move(moved), row.args);
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.opts.page, row.page);
    EXPECT_EQ(seen.opts.size, row.size);
    EXPECT_EQ(seen.opts.filter, row.filter);
    EXPECT_EQ(seen.opts.word, row.word);
    EXPECT_EQ(seen.sizeGiven, row.sizeGiven);
  }
}

TEST(VerbCommand, TextsArgumentCheckAndHelp) {
  Seen seen;
  testsupport::StreamContext io;
  const auto tooMany = testsupport::runUnderRoot(io, newListVerb(seen), {"ls", "a", "b"});
  EXPECT_FALSE(tooMany.ok);
  EXPECT_THAT(tooMany.error, StartsWith("\"sigil ls\" requires at most 1 argument."));
  EXPECT_FALSE(seen.ran);

  const auto help = testsupport::runUnderRoot(io, newListVerb(seen), {"ls", "--help"});
  ASSERT_TRUE(help.ok) << help.error;
  EXPECT_FALSE(seen.ran);
  EXPECT_THAT(help.out,
              StartsWith("List things\n\nUsage:\n  sigil ls [WORD]\n\nAliases:\n  ls, list"));
  EXPECT_THAT(help.out, HasSubstr("-s, --size int"));
}

TEST(GroupCommand, AloneItShowsItsHelpOnTheErrorStream) {
  testsupport::StreamContext io;
  Seen seen;
  auto group = [&] {
    return NewGroupCommand(io.ctx,
                           {.use = "thing", .aliases = {"th"}, .shortText = "Manage things"},
                           newListVerb(seen));
  };
  const auto alone = testsupport::runUnderRoot(io, group(), {"th"});
  ASSERT_TRUE(alone.ok) << alone.error;
  EXPECT_EQ(alone.out, "");
  EXPECT_THAT(alone.err, StartsWith("Manage things\n\nUsage:\n  sigil thing\n  sigil thing "
                                    "[command]\n\nAliases:\n  thing, th\n"));
  EXPECT_THAT(alone.err, HasSubstr("\n  ls          List things\n"));

  const auto stray = testsupport::runUnderRoot(io, group(), {"thing", "oops"});
  EXPECT_FALSE(stray.ok);
  EXPECT_THAT(stray.error, StartsWith("\nUsage:\n  sigil thing\n"));
  EXPECT_EQ(stray.out + stray.err, "");

  ASSERT_TRUE(testsupport::runUnderRoot(io, group(), {"thing", "ls"}).ok);
  EXPECT_TRUE(seen.ran);
}

// sigil's groups: alone, help on the error stream; with -h, help on the output stream; nothing
// on the process's own streams, which the test does not capture.
TEST(SigilGroups, HelpGoesToTheContextsStreams) {
  struct Row {
    std::vector<std::string> args;
    std::string help;
  } rows[] = {
      {{"credentials"},
       "Save, Delete or Retrieve the API Token and Client Auth Certificate "
       "Password from the OS credential store\n\nUsage:\n  sigil credentials"},
      {{"creds"}, "Save, Delete or Retrieve the API Token..."},
      {{"user"}, "Get user data\n\nUsage:\n  sigil user"},
      {{"user", "accounts"}, "Get accounts data\n\nUsage:\n  sigil user accounts"},
      {{"team"}, "Manage teams\n\nUsage:\n  sigil team"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const std::string prefix =
        row.help.ends_with("...") ? row.help.substr(0, row.help.size() - 3) : row.help;
    for (bool flag : {false, true}) {
      testsupport::StreamContext io;
      cmdline::Command root("sigil");
      root.SilenceErrors = true;
      root.SilenceUsage = true;
      root.SetOut(io.ctx.Out());
      root.SetErr(io.ctx.Out());
      AddCommands(root, io.ctx);
      std::vector<std::string> args = row.args;
      if (flag) {
        args.push_back("-h");
      }
      const auto result = root.ExecuteC(args);
      ASSERT_FALSE(result.error) << base::errorText(result.error);
      EXPECT_THAT(flag ? io.out.str() : io.err.str(), StartsWith(prefix));
      EXPECT_EQ(flag ? io.err.str() : io.out.str(), "");
    }
  }
}

}  // namespace
}  // namespace keyvera::cli::command
