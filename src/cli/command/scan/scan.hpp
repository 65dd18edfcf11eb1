#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `scan` group: scans stored at the service, their software projects, and the scanners that
// run locally and upload their results.
namespace keyvera::cli::command::scan {

std::unique_ptr<cmdline::Command> NewScanCommand(Context& ctx);

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDeleteCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDownloadCommand(Context& ctx);

}  // namespace keyvera::cli::command::scan
