/*
 * Builds the `delete` verb for scans, which passes the IDs from the command line to the service's
 * purge call.
 */
#include <string>
#include <vector>

#include "cli/command/commands.hpp"
#include "cli/command/scan/scan.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::scan {

namespace {

struct DeleteOptions {
  std::vector<std::string> scanIDs;
};

void runDelete(Context& ctx, const DeleteOptions& opts) {
  // All IDs go out in one client call, and RequiresMinArgs(1) keeps the list from being empty.
  ctx.Client()->PurgeScans(client::Context::Background(), opts.scanIDs);
}

}  // namespace

std::unique_ptr<cmdline::Command> newDeleteCommand(Context& ctx) {
  return NewVerbCommand<DeleteOptions>(
      {.use = "delete SCAN-ID [SCAN-ID...]",
       .shortText = "Delete scans by providing one or more scan ID."},
      RequiresMinArgs(1), [&ctx](DeleteOptions& opts, const Args& args) {
        opts.scanIDs = args;
        runDelete(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::scan
