#pragma once

#include <memory>

#include "base/time.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `logs` group: the account's signature and audit logs.
namespace keyvera::cli::command::logs {

// `now` is the clock the periods (today, week, month) are counted from.
std::unique_ptr<cmdline::Command> NewLogsCommand(Context& ctx,
                                                 base::Clock now = base::systemClock());
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx, base::Clock now);

}  // namespace keyvera::cli::command::logs
