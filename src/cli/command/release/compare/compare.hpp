#pragma once

#include <memory>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// `release compare`: comparisons of releases' unsigned hashes.
namespace keyvera::cli::command::release::compare {

// Runnable itself (a new comparison) and the group of `ls` and `describe`.
std::unique_ptr<cmdline::Command> NewCompareCommand(Context& ctx);

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx);

}  // namespace keyvera::cli::command::release::compare
