/*
 * Takes one keypair alias or ID from the command line and asks the service to bring that keypair
 * back online, then prints a confirmation.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::gpg {

namespace {

struct UnsuspendOptions {
  std::string keypairID;
};

void runUnsuspend(Context& ctx, const UnsuspendOptions& opts) {
  ctx.Client()->UnsuspendGpgKeypair(client::Context::Background(), opts.keypairID);
  // An exception from the client call skips this line, so the message appears only after the call
  // has returned.
  ctx.Out() << "GPG keypair made online.\n";
}

}  // namespace

std::unique_ptr<cmdline::Command> newUnsuspendCommand(Context& ctx) {
  return NewVerbCommand<UnsuspendOptions>(
      {.use = "unsuspend",
       .aliases = {"online"},
       .shortText = "Switch GPG keypair to online mode",
       .example = "sigil gpg keypair unsuspend <gpg keypair alias/id>\nsigil gpg keypair unsuspend "
                  "aae21e7d-31e9-4cc0-89fa-63b323a64a56\nsigil gpg keypair online my-gpg-key"},
      ExactArgs(1), [&ctx](UnsuspendOptions& opts, const Args& args) {
        // The single element is guaranteed by ExactArgs(1); loosening that check would make this
        // index unsafe for an empty list.
        opts.keypairID = args[0];
        runUnsuspend(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::gpg
