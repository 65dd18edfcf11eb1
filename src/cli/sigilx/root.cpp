#include "cli/sigilx/root.hpp"

#include <array>
#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "cli/command/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/setup/client_setup.hpp"

#ifndef KEYVERA_VERSION
#define KEYVERA_VERSION "1.59.0"
#endif

namespace keyvera::cli::sigilx {

const char* const version = KEYVERA_VERSION;

namespace {

constexpr std::array<std::string_view, 6> kAccountIdCommands = {"certificate", "keypair",  "logs",
                                                                "release",     "certsync", "hsm"};

// A text option that owns its value, for options that no options record holds.
class OwnedString : public cmdline::StringValue {
 public:
  OwnedString() : cmdline::StringValue(&value_) {}

 private:
  std::string value_;
};

void preRun(Context& ctx, const setup::Environment& env, const std::string& executable,
            cmdline::Command& cmd) {
  // The client reads the active account id from the context at every call.
  setup::SetupResult result =
      setup::setup(program(), env, executable, [&ctx] { return ctx.GetAccountId(); });
  ctx.SetClient(result.client);
  if (const cmdline::Flag* accountId = cmd.LookupFlag("account-id")) {
    ctx.SetAccountId(accountId->ValueString());
  }
  ctx.SetClientCredentials(std::move(result.credentials));
}

}  // namespace

setup::Program program() {
  return {setup::userAgent("CLI", version), "sigil.log"};
}

void noArgs(cmdline::Command&, const Args& args) {
  if (args.empty()) {
    return;
  }
  throw base::Error(base::sprintf("%s: '%s' is not a %s command.\nSee '%s --help'", "sigil",
                                  args.front(), "sigil", "sigil"));
}

std::unique_ptr<cmdline::Command> NewRootCommand(Context& ctx, setup::Environment env,
                                                 std::string executable) {
  auto root = std::make_unique<cmdline::Command>("sigil");
  root->Short = "Keyvera command line client.";
  root->Version = version;
  root->SilenceUsage = true;
  root->SilenceErrors = true;
  root->TraverseChildren = true;
  root->DisableFlagsInUseLine = true;
  root->Args = noArgs;
  root->Run = ShowHelp(ctx.Err());
  root->PersistentPreRun = [&ctx, env = std::move(env), executable = std::move(executable)](
                               cmdline::Command& cmd, const Args&) {
    preRun(ctx, env, executable, cmd);
  };
  root->PersistentPostRun = [&ctx](cmdline::Command&, const Args&) {
    ctx.ResetAccountId();
    ctx.ResetClientCredentials();
  };
  root->SetOut(ctx.Out());
  root->SetErr(ctx.Out());
  return root;
}

void addPersistentFlagsToCmd(cmdline::Command& cmd) {
  for (std::string_view use : kAccountIdCommands) {
    if (cmd.Use == use) {
      cmd.PersistentFlags().VarP(std::make_unique<OwnedString>(), "account-id", "",
                                 "Account ID for the user");
      break;
    }
  }
  for (const auto& child : cmd.Children()) {
    if (child->IsAvailableCommand() && !child->IsAdditionalHelpTopicCommand()) {
      addPersistentFlagsToCmd(*child);
    }
  }
}

// In the order the children were added: neither walk depends on it, and sorting every level
// costs more than the walk.
void visitAll(cmdline::Command& cmd, const std::function<void(cmdline::Command&)>& action) {
  for (const auto& child : cmd.Children()) {
    visitAll(*child, action);
  }
  action(cmd);
}

int Run(Context& ctx, cmdline::Command& root, const std::vector<std::string>& args) {
  addPersistentFlagsToCmd(root);
  visitAll(root, [](cmdline::Command& cmd) { cmd.DisableFlagsInUseLine = true; });
  std::exception_ptr error = root.ExecuteC(args).error;
  try {
    ctx.FlushOut();
  } catch (...) {
    // The command's own error, when it has one, says more than the lost output.
    if (!error) {
      error = std::current_exception();
    }
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const ExitStatus& exit) {
      return exit.status();  // the command has said what happened
    } catch (...) {
    }
    ctx.Err() << base::errorText(error) << '\n' << std::flush;
    return 1;
  }
  return 0;
}

int Main(Context& ctx, const std::vector<std::string>& argv,
         const platform::console::Console& console, setup::Environment env) {
  if (console.StartedFromDesktop()) {
    ctx.Out() << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n"
              << std::flush;
    console.Pause(std::chrono::seconds(5));
    return 1;
  }
  std::unique_ptr<cmdline::Command> root =
      NewRootCommand(ctx, std::move(env), argv.empty() ? std::string("sigil") : argv.front());
  command::AddCommands(*root, ctx);
  return Run(ctx, *root,
             std::vector<std::string>(argv.empty() ? argv.end() : argv.begin() + 1, argv.end()));
}

}  // namespace keyvera::cli::sigilx
