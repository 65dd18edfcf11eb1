#include "cli/command/scan/scan.hpp"

#include "cli/command/commands.hpp"
#include "cli/command/scan/project/project.hpp"

namespace keyvera::cli::command::scan {

std::unique_ptr<cmdline::Command> NewScanCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "scan", .aliases = {"sc"}, .shortText = "Manage scans"},
                         newListCommand(ctx), newDescribeCommand(ctx), newDeleteCommand(ctx),
                         newDownloadCommand(ctx), project::NewProjectCommand(ctx));
}

}  // namespace keyvera::cli::command::scan
