#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `hsm` group: the HSM partitions mapped to the account.
namespace keyvera::cli::command::hsm {

std::unique_ptr<cmdline::Command> NewHSMCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);

}  // namespace keyvera::cli::command::hsm
