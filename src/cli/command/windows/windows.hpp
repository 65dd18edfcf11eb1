#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `windows` group: the personal certificate store and the key storage provider.
namespace keyvera::cli::command::windows {

std::unique_ptr<cmdline::Command> NewWindowsCommand(Context& ctx);

}  // namespace keyvera::cli::command::windows
