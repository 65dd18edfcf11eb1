#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `user` group; its `accounts` group lives in accounts/.
namespace keyvera::cli::command::user {

std::unique_ptr<cmdline::Command> NewUserCommand(Context& ctx);

}  // namespace keyvera::cli::command::user
