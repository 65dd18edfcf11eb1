/*
 * Builds the `logs` group around the list command and passes the clock on for its period
 * calculations.
 */
#include "cli/command/logs/logs.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::logs {

std::unique_ptr<cmdline::Command> NewLogsCommand(Context& ctx, base::Clock now) {
  return NewGroupCommand(ctx, {.use = "logs", .shortText = "Manage logs"},
                         newListCommand(ctx, std::move(now)));
}

}  // namespace keyvera::cli::command::logs
