#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// `healthcheck`: credentials, permissions and signing tools in one report.
namespace keyvera::cli::command::healthcheck {

std::unique_ptr<cmdline::Command> NewHealthCheckCommand(Context& ctx);

}  // namespace keyvera::cli::command::healthcheck
