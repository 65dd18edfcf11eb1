/*
 * Lists GPG keypairs as a table, fetched through the client page by page. The paging and filter
 * flags are bound straight into a query option; the run step hands its values to the paging
 * helper, which calls back once for a page and then passes the rows to the table writer.
 */
#include <map>
#include <string>
#include <vector>

#include "cli/command/commands.hpp"
#include "cli/command/gpg/formatter.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "cli/command/sigilutil/paging.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::gpg {

namespace {

namespace types = api::types;

struct ListOptions {
  types::ListQueryOption query;
  void Bind(cmdline::FlagSet& flags) {
    // Going by the help text, -1 means all pages, so a plain call is not cut off after the first
    // 100 rows.
    flags.Int64VarP(&query.Offset, "page", "", -1, "Page number '-1 for all'");
    flags.Int64VarP(&query.Limit, "size", "", 100, "Page size");
    flags.StringToStringVarP(
        &query.FilterArgs, "filter", "f", {},
        "Filter(s) based on field=value, supported fields(alias, key_alg, key_size, curve, "
        "key_status)");
  }
};

void runList(Context& ctx, const ListOptions& opts) {
  // Each page is rendered as it comes; the table is written once the last one is in.
  writeKeypairs(ctx.Out(), kGPGListFormat, [&](const auto& each) {
    sigilutil::ForEachListed<types::GPGKeypair>(
        opts.query.Offset, opts.query.Limit, opts.query.FilterArgs, {},
        [&ctx](const types::ListQueryOption& option) {
          // The helper picks the option for each request, so the argument must be used here and
          // not opts.query, which holds just the starting values.
          return ctx.Client()->ListGPGKeypairs(client::Context::Background(), option);
        },
        each);
  });
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "list",
       .aliases = {"ls"},
       .shortText = "List GPG keypairs",
       .example = "sigil gpg keypair list"},
      NoArgs, [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::gpg
