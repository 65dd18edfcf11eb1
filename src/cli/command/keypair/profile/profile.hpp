#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// `keypair profiles`: the account's keypair profiles, the templates of keypair creation.
namespace keyvera::cli::command::keypair::profile {

std::unique_ptr<cmdline::Command> KeypairProfileCommands(Context& ctx);
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx);

}  // namespace keyvera::cli::command::keypair::profile
