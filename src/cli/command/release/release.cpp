/*
 * Assembles the `release` command group, also reachable as `rel`, from the verbs and the nested
 * create and compare commands.
 */
#include "cli/command/release/release.hpp"

#include "cli/command/commands.hpp"
#include "cli/command/release/compare/compare.hpp"
#include "cli/command/release/create/create.hpp"

namespace keyvera::cli::command::release {

std::unique_ptr<cmdline::Command> NewReleaseCommand(Context& ctx,
                                                    std::shared_ptr<const sigilutil::Zone> zone) {
  // The zone is copied into each call, not moved, because several subcommands share it.
  return NewGroupCommand(
      ctx, {.use = "release", .aliases = {"rel"}, .shortText = "Manage Releases"},
      newListCommand(ctx, zone), newDescribeCommand(ctx, zone), newApproveCommand(ctx),
      newRejectCommand(ctx), newCloseCommand(ctx), create::NewCreateCommand(ctx, zone),
      newBaselineCommand(ctx, zone), compare::NewCompareCommand(ctx));
}

}  // namespace keyvera::cli::command::release
