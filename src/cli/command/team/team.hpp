#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `team` group: the user's teams.
namespace keyvera::cli::command::team {

std::unique_ptr<cmdline::Command> NewTeamCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);

}  // namespace keyvera::cli::command::team
