/*
 * Builds the `project` group, also reachable as `prj`, and hands it the command from
 * newCreateCommand as its subcommand.
 */
#include "cli/command/scan/project/project.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::scan::project {

std::unique_ptr<cmdline::Command> NewProjectCommand(Context& ctx) {
  return NewGroupCommand(
      ctx, {.use = "project", .aliases = {"prj"}, .shortText = "Manage software projects."},
      newCreateCommand(ctx));
}

}  // namespace keyvera::cli::command::scan::project
