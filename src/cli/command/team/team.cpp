#include "cli/command/team/team.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::team {

std::unique_ptr<cmdline::Command> NewTeamCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "team", .shortText = "Manage teams"}, newListCommand(ctx));
}

}  // namespace keyvera::cli::command::team
