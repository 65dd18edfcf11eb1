/*
 * Groups the list and describe commands under `profiles`. Both are built with the same ctx, which
 * their handlers keep by reference, so it must outlive the group.
 */
#include "cli/command/commands.hpp"
#include "cli/command/keypair/profile/profile.hpp"

namespace keyvera::cli::command::keypair::profile {

std::unique_ptr<cmdline::Command> KeypairProfileCommands(Context& ctx) {
  return NewGroupCommand(ctx,
                         {.use = "profiles",
                          .aliases = {"keypairprofile", "keyprofiles", "profile"},
                          .shortText = "Keypair profiles list/Describe"},
                         newListCommand(ctx), newDescribeCommand(ctx));
}

}  // namespace keyvera::cli::command::keypair::profile
