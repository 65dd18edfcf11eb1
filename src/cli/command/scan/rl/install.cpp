/*
 * Installs the ReversingLabs scanner by running `rl-deploy install`. The flags and the one
 * positional argument are gathered in commandOpts, run turns them into an argument list, and
 * runCommand starts the program and reports its failure.
 */
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/scan/rl/rl.hpp"
#include "cli/command/scan/tools.hpp"

namespace keyvera::cli::command::scan::rl {

namespace {

struct commandOpts {
  std::string rlDeployExecutable;
  std::string installLocation;
  std::string proxyServer;
  std::string proxyPort;
  std::string proxyUser;
  std::string proxyPass;
  // installLocation has no flag; the command's callback fills it from the positional argument
  // before calling run.
  void Bind(cmdline::FlagSet& f) {
    f.StringVar(&rlDeployExecutable, "rl-deploy-executable", "", "Path to rl-deploy executable.");
    f.StringVar(&proxyServer, "proxy-server", "", "Server URL for local proxy.");
    f.StringVar(&proxyPort, "proxy-port", "", "Network port for local proxy.");
    f.StringVar(&proxyUser, "proxy-user", "", "User name for proxy authentication.");
    f.StringVar(&proxyPass, "proxy-password", "", "Password for proxy authentication.");
  }
};

// The proxy password reaches rl-deploy's arguments and nothing else: no log, no error text.
void run(Context& ctx, const commandOpts& opts) {
  const std::string program = findExecutable(opts.rlDeployExecutable, "rl-deploy");
  std::vector<std::string> args = {"install", "--location", opts.installLocation};
  // Pairs each option with a pointer to its value, so the strings aren't copied into the table.
  const std::pair<const char*, const std::string*> pairs[] = {
      {"--proxy-server", &opts.proxyServer},
      {"--proxy-port", &opts.proxyPort},
      {"--proxy-user", &opts.proxyUser},
      {"--proxy-password", &opts.proxyPass}};
  for (const auto& [option, value] : pairs) {
    const std::string trimmed(base::trimSpace(*value));
    // A blank value drops the option as well, so rl-deploy never gets an option without its value.
    // A port of " 8080 " adds "--proxy-port" and "8080"; an empty one adds nothing.
    if (!trimmed.empty()) {
      args.push_back(option);
      args.push_back(trimmed);
    }
  }
  try {
    runCommand(ctx, program, args, Output::kBoth);
  } catch (...) {
    throw base::Error("rl-deploy: failed to install", std::current_exception());
  }
}

}  // namespace

std::unique_ptr<cmdline::Command> NewInstallCommand(Context& ctx) {
  return NewVerbCommand<commandOpts>(
      {.use = "rl-install INSTALL-LOCATION", .shortText = "Install ReversingLabs scanning tool."},
      ExactArgs(1), [&ctx](commandOpts& opts, const Args& args) {
        opts.installLocation = args.at(0);
        run(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::scan::rl
