/*
 * Assembles the `keypair` group from its sub-commands. The clock goes only to `generate` and
 * `update`; `now` is a local parameter here, so whatever they use at run time must be their own
 * copy of it.
 */
#include "cli/command/keypair/keypair.hpp"

#include "cli/command/commands.hpp"
#include "cli/command/keypair/profile/profile.hpp"

namespace keyvera::cli::command::keypair {

std::unique_ptr<cmdline::Command> NewKeypairCommand(Context& ctx, base::Clock now) {
  auto cmd = NewGroupCommand(
      ctx, {.use = "keypair", .aliases = {"kp"}, .shortText = "Manage keypairs"},
      newGenerateCommand(ctx, now), newListCommand(ctx), newDescribeCommand(ctx),
      newSuspendCommand(ctx), newUnsuspendCommand(ctx), newImportCommand(ctx),
      newUpdateCommand(ctx, now), newUpdateAccessCommand(ctx), newGenerateCertCommand(ctx),
      profile::KeypairProfileCommands(ctx), newRefreshCommand(ctx), newRotateCommand(ctx));
  return cmd;
}

}  // namespace keyvera::cli::command::keypair
