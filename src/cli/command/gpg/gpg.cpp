/*
 * Assembles the command tree for GPG, with the keypair and keyring groups under one parent. Among
 * the keypair commands only generate and update receive the clock, which serves to check expiry
 * dates.
 */
#include "cli/command/gpg/gpg.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::gpg {

std::unique_ptr<cmdline::Command> NewGPGCommand(Context& ctx, base::Clock now) {
  auto keypairs = NewGroupCommand(
      ctx, {.use = "keypair", .aliases = {"kp"}, .shortText = "Manage GPG keypairs"},
      newListCommand(ctx), newGenerateCommand(ctx, now), newUpdateCommand(ctx, now),
      newUpdateAccessCommand(ctx), newUpdateUidsCommand(ctx), newDescribeCommand(ctx),
      newSuspendCommand(ctx), newUnsuspendCommand(ctx), newDeleteCommand(ctx));
  auto keyrings = NewGroupCommand(
      ctx, {.use = "keyring", .aliases = {"kr"}, .shortText = "Manage GPG Keyrings"},
      newKeyringCommand(ctx));
  // The groups are held by unique_ptr, so they have to be moved into the parent and are empty here
  // afterwards.
  return NewGroupCommand(ctx, {.use = "gpg", .shortText = "Manage GPG"}, std::move(keypairs),
                         std::move(keyrings));
}

}  // namespace keyvera::cli::command::gpg
