#include "cli/command/scan/scan.hpp"

#include "cli/command/commands.hpp"
#include "cli/command/scan/fossa/fossa.hpp"
#include "cli/command/scan/project/project.hpp"
#include "cli/command/scan/rl/rl.hpp"

namespace keyvera::cli::command::scan {

std::unique_ptr<cmdline::Command> NewScanCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "scan", .aliases = {"sc"}, .shortText = "Manage scans"},
                         rl::NewScanCommand(ctx), newListCommand(ctx), newDescribeCommand(ctx),
                         newDeleteCommand(ctx), newDownloadCommand(ctx),
                         project::NewProjectCommand(ctx), rl::NewInstallCommand(ctx),
                         fossa::buildCommand(ctx, "fossa-scan --input SOURCE-CODE-DIRECTORY"));
}

}  // namespace keyvera::cli::command::scan
