#include "cli/command/windows/windows.hpp"

#include "cli/command/commands.hpp"
#include "cli/command/windows/certsync/certsync.hpp"
#include "cli/command/windows/ksp/ksp.hpp"

namespace keyvera::cli::command::windows {

std::unique_ptr<cmdline::Command> NewWindowsCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "windows", .shortText = "Commands specific to windows"},
                         ksp::NewKspCommand(ctx), certsync::newCertSyncCommand(ctx),
                         certsync::newCertDesyncCommand(ctx));
}

}  // namespace keyvera::cli::command::windows
