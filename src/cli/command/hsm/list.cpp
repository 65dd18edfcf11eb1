/*
 * Implements `hsm list`: one service call fetches the partitions, which are then written to the
 * context's output in the fixed table format.
 */
#include <string>
#include <vector>

#include "cli/command/commands.hpp"
#include "cli/command/hsm/formatter.hpp"
#include "cli/command/hsm/hsm.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::hsm {

namespace {

// `hsm list` has no options; the service answers with every partition at once.
struct ListOptions {};

// Nothing is caught here: if the service call throws, the error goes to the caller before any
// table output is written.
void runList(Context& ctx, const ListOptions&) {
  const std::vector<api::types::HSMPartitionResponse> partitions =
      ctx.Client()->ListHSMPartitions(client::Context::Background());
  FormatWrite(ctx.Out(), std::string(kHSMTableFormat), partitions);
}

}  // namespace

// The handler keeps a reference to the context, which must therefore live as long as the command.
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "list",
       .aliases = {"ls"},
       .shortText = "List HSM Partitions",
       .example = "sigil hsm list"},
      NoArgs, [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::hsm
