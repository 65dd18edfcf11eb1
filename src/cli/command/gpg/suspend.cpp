/*
 * Takes one keypair alias or ID from the command line and asks the service to suspend that
 * keypair, then prints a confirmation.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::gpg {

namespace {

struct SuspendOptions {
  std::string keypairID;
};

void runSuspend(Context& ctx, const SuspendOptions& opts) {
  ctx.Client()->SuspendGpgKeypair(client::Context::Background(), opts.keypairID);
  // Reached only when the client call returns; if it throws, no confirmation is printed.
  ctx.Out() << "GPG Keypair made offline.\n";
}

}  // namespace

std::unique_ptr<cmdline::Command> newSuspendCommand(Context& ctx) {
  return NewVerbCommand<SuspendOptions>(
      {.use = "suspend",
       .aliases = {"offline"},
       .shortText = "Switch GPG keypair to offline mode",
       .example = "sigil gpg keypair suspend <gpg keypair alias/id>\nsigil gpg keypair suspend "
                  "aae21e7d-31e9-4cc0-89fa-63b323a64a56\nsigil gpg keypair offline my-gpg-key"},
      ExactArgs(1), [&ctx](SuspendOptions& opts, const Args& args) {
        // ExactArgs(1) has to stay in place for this index to be valid, as the argument count is
        // not tested again here.
        opts.keypairID = args[0];
        runSuspend(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::gpg
