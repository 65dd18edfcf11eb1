/*
 * Builds the `hsm` command group, whose one subcommand, `list`, is given the same context as the
 * group.
 */
#include "cli/command/hsm/hsm.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::hsm {

std::unique_ptr<cmdline::Command> NewHSMCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "hsm", .shortText = "Manage HSMs mapped to the account"},
                         newListCommand(ctx));
}

}  // namespace keyvera::cli::command::hsm
