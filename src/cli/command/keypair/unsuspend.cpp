/*
 * Unsuspends one keypair, named by its ID, with a single service call.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct UnsuspendOptions {
  std::string keypairId;
};

void runUnsuspend(Context& ctx, const UnsuspendOptions& opts) {
  // The ID is sent as typed, without an alias lookup. A normal return prints nothing, and an
  // exception leaves through the command handler, as nothing here catches it.
  ctx.Client()->UnsuspendKeypair(client::Context::Background(), opts.keypairId);
}

}  // namespace

std::unique_ptr<cmdline::Command> newUnsuspendCommand(Context& ctx) {
  return NewVerbCommand<UnsuspendOptions>(
      {.use = "unsuspend KEYPAIR-ID",
       .aliases = {"online"},
       .shortText = "Unsuspend a keypair",
       .example = "sigil keypair unsuspend <KEYPAIR-ID>\nsigil keypair unsuspend "
                  "d013f485-2851-43c5-b734-5f597d9abe62\nsigil keypair online "
                  "d013f485-2851-43c5-b734-5f597d9abe62"},
      ExactArgs(1), [&ctx](UnsuspendOptions& opts, const Args& args) {
        // ExactArgs(1) rules out an empty args, so the index is valid.
        opts.keypairId = args[0];
        runUnsuspend(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair
