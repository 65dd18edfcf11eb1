#include "cli/sigilx/root.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <streambuf>

#include "cli/command/commands.hpp"
#include "fakes/fake_service.hpp"
#include "support/command_run.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::sigilx {
namespace {

using cmdline::Command;

// A tree shaped like sigil's: groups with the NoArgs check and help on standard error, leaves
// that record what the context held while they ran.
struct Fixture {
  keyvera::testsupport::TempDir home;
  testsupport::StreamContext io;
  Context& ctx = io.ctx;
  std::unique_ptr<Command> root;
  std::map<std::string, std::string> seenAccountId;
  std::map<std::string, std::string> env{{"QV_LOG_OUTPUT", "discard"}};

  Fixture() {
    env["HOME"] = home.str();
    root = NewRootCommand(
        ctx,
        [this](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        "/opt/sigil");
    auto keypair = group("keypair", {"kp"});
    keypair->AddCommand(leaf("ls", {"list"}));
    auto sign = group("sign", {"signature"});
    sign->AddCommand(leaf("verify", {}));
    auto gpg = group("gpg", {});
    auto gpgKeypair = group("keypair", {"kp"});
    gpgKeypair->AddCommand(leaf("list", {"ls"}));
    gpg->AddCommand(std::move(gpgKeypair));
    auto team = group("team", {});
    team->AddCommand(leaf("ls", {"list"}));
    auto credentials = group("credentials", {"creds"});
    credentials->AddCommand(leaf("save API_KEY CLIENT_CERT_PASSWORD", {}));
    root->AddCommand(std::move(keypair), std::move(sign), std::move(credentials), std::move(gpg),
                     std::move(team));
  }

  std::unique_ptr<Command> group(const std::string& use, std::vector<std::string> aliases) {
    return command::NewGroupCommand(
        ctx, {.use = use, .aliases = std::move(aliases), .shortText = "Manage " + use});
  }

  std::unique_ptr<Command> leaf(const std::string& use, std::vector<std::string> aliases) {
    auto cmd = std::make_unique<Command>(use);
    cmd->Aliases = std::move(aliases);
    cmd->Short = "Do " + use;
    cmd->Run = [this](Command& self, const Args&) {
      seenAccountId[self.CommandPath()] = ctx.GetAccountId();
      if (self.LookupFlag("account-id") != nullptr) {
        // The option reads back through the framework's typed getter too.
        EXPECT_EQ(self.AllFlags().GetString("account-id"), ctx.GetAccountId());
      }
    };
    return cmd;
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  Outcome run(const std::vector<std::string>& args) {
    const int status = Run(ctx, *root, args);
    return {status, testsupport::StreamContext::take(io.out),
            testsupport::StreamContext::take(io.err)};
  }
};

TEST(Root, AccountIdBeforeOrAfterTheSubCommand) {
  struct Row {
    std::vector<std::string> args;
    std::string path;
    std::string accountId;
  } rows[] = {
      {{"keypair", "--account-id", "X", "ls"}, "sigil keypair ls", "X"},
      {{"keypair", "ls", "--account-id", "X"}, "sigil keypair ls", "X"},
      {{"kp", "--account-id=Y", "list"}, "sigil keypair ls", "Y"},
      {{"gpg", "keypair", "list", "--account-id", "Z"}, "sigil gpg keypair list", "Z"},
      {{"gpg", "kp", "--account-id", "Z", "ls"}, "sigil gpg keypair list", "Z"},
      {{"team", "ls"}, "sigil team ls", ""},
  };
  for (const Row& row : rows) {
    Fixture f;
    const auto outcome = f.run(row.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(f.seenAccountId[row.path], row.accountId) << testing::PrintToString(row.args);
    // The post-run step clears what the run held.
    EXPECT_EQ(f.ctx.GetAccountId(), "");
  }
}

TEST(Root, AccountIdOnlyWhereTheUseTextMatches) {
  Fixture f;
  const auto outcome = f.run({"sign", "--account-id", "X", "verify"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "unknown flag: --account-id\n");
  EXPECT_TRUE(f.seenAccountId.empty());

  Fixture g;
  EXPECT_EQ(g.run({"team", "ls", "--account-id", "X"}).status, 1);
}

TEST(Root, GroupsPrintHelpOnStandardErrorAndRejectStrayWords) {
  Fixture f;
  auto alone = f.run({"keypair"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, "");
  EXPECT_THAT(alone.err,
              testing::StartsWith(
                  "Manage keypair\n\nUsage:\n  sigil keypair\n  sigil keypair [command]\n"));

  Fixture g;
  auto stray = g.run({"keypair", "oops"});
  EXPECT_EQ(stray.status, 1);
  EXPECT_THAT(stray.err,
              testing::StartsWith("\nUsage:\n  sigil keypair\n  sigil keypair [command]\n"));
  EXPECT_THAT(stray.err, testing::EndsWith("for more information about a command.\n"));

  Fixture h;
  auto root = h.run({"foo"});
  EXPECT_EQ(root.status, 1);
  EXPECT_EQ(root.err, "sigil: 'foo' is not a sigil command.\nSee 'sigil --help'\n");
}

// A stream buffer that takes nothing: every write to it fails.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// Output that could not be written fails the run; a command's own error says more and wins.
TEST(Root, OutputThatCannotBeWrittenFailsTheRun) {
  struct Row {
    bool commandFails;
    std::string err;
  } rows[] = {
      {false, "failed to write to standard output\n"},
      {true, "failed to list teams\n"},
  };
  for (const Row& row : rows) {
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    std::istringstream in;
    Context ctx(out, err, in);
    auto root = NewRootCommand(
        ctx,
        [](std::string_view name) -> std::optional<std::string> {
          return name == "QV_LOG_OUTPUT" ? std::optional<std::string>("discard") : std::nullopt;
        },
        "sigil");
    auto team = command::NewGroupCommand(ctx, {.use = "team", .shortText = "Manage teams"});
    auto ls = std::make_unique<Command>("ls");
    ls->Run = [&ctx, &row](Command&, const Args&) {
      ctx.Out() << "ID\n";
      if (row.commandFails) {
        throw base::Error("failed to list teams");
      }
    };
    team->AddCommand(std::move(ls));
    root->AddCommand(std::move(team));
    EXPECT_EQ(sigilx::Run(ctx, *root, {"team", "ls"}), 1);
    EXPECT_EQ(err.str(), row.err);
  }
}

TEST(Root, UseLinesCarryNoFlagsSuffix) {
  Fixture f;
  auto outcome = f.run({"credentials", "save", "--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, testing::HasSubstr(
                               "Usage:\n  sigil credentials save API_KEY CLIENT_CERT_PASSWORD\n"));
  EXPECT_THAT(outcome.out, testing::Not(testing::HasSubstr("[flags]")));
}

TEST(Root, ActiveAccountIdReachesTheService) {
  tests::fakes::FakeService fake;
  fake.addRoute({"GET", "/quillmark/api/v1/settings", std::nullopt, {{200, "{}"}}});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"keypair", "--account-id", "acc-7", "ls"},
        std::vector<std::string>{"team", "ls"}}) {
    Fixture f;
    f.env["QV_HOST"] = fake.baseUrl();
    f.env["QV_CA_FILE"] = fake.caFile();
    f.env["QV_API_KEY"] = "test-api-key";
    // The leaves call the service through the client the pre-run hook put into the context.
    for (Command* group : f.root->Commands()) {
      for (Command* leaf : group->Commands()) {
        leaf->Run = [&f](Command&, const Args&) {
          f.ctx.Client()->GetAccountSettings(client::Context::Background());
        };
      }
    }
    EXPECT_EQ(f.run(args).status, 0);
  }
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rawQuery, "account_id=acc-7");
  EXPECT_EQ(requests[1].rawQuery, "");
}

class DesktopConsole : public platform::console::Console {
 public:
  bool StartedFromDesktop() const override { return true; }
  void Pause(std::chrono::seconds duration) const override { paused = duration; }
  mutable std::chrono::seconds paused{0};
};

TEST(Main, StartedFromTheDesktopExplainsPausesAndFails) {
  DesktopConsole console;
  testsupport::StreamContext io;
  const int status =
      Main(io.ctx, {"sigil", "--version"}, console, [](std::string_view) { return std::nullopt; });
  EXPECT_EQ(io.out.str(),
            "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.paused, std::chrono::seconds(5));
}

}  // namespace
}  // namespace keyvera::cli::sigilx
