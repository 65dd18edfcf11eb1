#pragma once

#include <memory>
#include <string>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// `fossa-scan`: FOSSA's command-line tool over a source folder, the issues from FOSSA's API, the
// outcome uploaded as one scan.
namespace keyvera::cli::command::scan::fossa {

std::unique_ptr<cmdline::Command> buildCommand(Context& ctx, const std::string& use);

}  // namespace keyvera::cli::command::scan::fossa
