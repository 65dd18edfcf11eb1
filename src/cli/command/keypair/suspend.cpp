/*
 * Suspends one keypair, named by its ID, with a single service call.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct SuspendOptions {
  std::string keypairId;
};

void runSuspend(Context& ctx, const SuspendOptions& opts) {
  // The argument goes to the service unchanged, with no alias lookup. Nothing is printed on
  // success, and an exception from the call passes to whoever ran the command.
  ctx.Client()->SuspendKeypair(client::Context::Background(), opts.keypairId);
}

}  // namespace

std::unique_ptr<cmdline::Command> newSuspendCommand(Context& ctx) {
  return NewVerbCommand<SuspendOptions>(
      {.use = "suspend KEYPAIR-ID",
       .aliases = {"offline"},
       .shortText = "Suspend a keypair",
       .example = "sigil keypair suspend <KEYPAIR-ID>\nsigil keypair suspend "
                  "d013f485-2851-43c5-b734-5f597d9abe62\nsigil keypair offline "
                  "d013f485-2851-43c5-b734-5f597d9abe62"},
      ExactArgs(1), [&ctx](SuspendOptions& opts, const Args& args) {
        // ExactArgs(1) ensures that there is exactly one argument to read.
        opts.keypairId = args[0];
        runSuspend(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair
