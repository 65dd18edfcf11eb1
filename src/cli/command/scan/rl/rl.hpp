#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The ReversingLabs commands of the `scan` group: the scanner rl-secure and its installer
// rl-deploy, run as child processes.
namespace keyvera::cli::command::scan::rl {

std::unique_ptr<cmdline::Command> NewScanCommand(Context& ctx);
std::unique_ptr<cmdline::Command> NewInstallCommand(Context& ctx);

// Where a child's two output streams go.
enum class Output { kErrorOnly, kBoth };

// Runs the program without a shell, each argument as it is; standard output goes to sigil's when
// `output` says so (else it is dropped), standard error always. Fails with "%s failed with %s".
void runCommand(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                Output output);

}  // namespace keyvera::cli::command::scan::rl
