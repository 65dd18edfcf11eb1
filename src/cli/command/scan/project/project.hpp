#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `project` group under `scan`: software projects that scans belong to.
namespace keyvera::cli::command::scan::project {

std::unique_ptr<cmdline::Command> NewProjectCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newCreateCommand(Context& ctx);

}  // namespace keyvera::cli::command::scan::project
