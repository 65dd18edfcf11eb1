/*
 * Prints the scans known to the service as a table: the paging flags go to ListPages, which
 * fetches through the client, and the collected result goes to FormatWrite.
 */
#include <string>
#include <vector>

#include "cli/command/commands.hpp"
#include "cli/command/scan/formatter.hpp"
#include "cli/command/scan/scan.hpp"
#include "cli/command/sigilutil/paging.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::scan {

namespace {

struct ListOptions {
  int page = -1;
  int size = 100;
  void Bind(cmdline::FlagSet& f) {
    f.IntVar(&page, "page", -1, "Page number '-1 for all'.");
    f.IntVar(&size, "size", 100, "Page size.");
  }
};

// ListPages calls the lambda with a query option for a page. The table is written after it
// returns, so a request that throws leaves no partial table.
void runList(Context& ctx, const ListOptions& opts) {
  const std::vector<api::types::ScanDetail> scans = sigilutil::ListPages<api::types::ScanDetail>(
      opts.page, opts.size, {}, {}, [&ctx](const api::types::ListQueryOption& option) {
        return ctx.Client()->ListScans(client::Context::Background(), option);
      });
  FormatWrite(scans, ctx.Out(), std::string(kScanTableFormat), false);
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "list", .aliases = {"ls"}, .shortText = "List all scans."}, NoArgs,
      [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::scan
