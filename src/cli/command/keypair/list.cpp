/*
 * Lists keypairs as a table. The handler passes the parsed options to runList, where the formatter
 * supplies a callback for rendering and the paging helper feeds it with what ListKeypairs returns.
 */
#include <map>
#include <string>
#include <vector>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/formatter.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/command/sigilutil/paging.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

namespace types = api::types;

struct ListOptions {
  int page = -1;
  int size = 100;
  std::map<std::string, std::string> filters;

  void Bind(cmdline::FlagSet& flags) {
    flags.IntVar(&page, "page", -1, "Page number '-1 for all'");
    flags.IntVar(&size, "size", 100, "Page size");
    // `-f key_alg=RSA` becomes the map entry key_alg to RSA. Field names are not checked here; the
    // map goes to the paging helper as it is.
    flags.StringToStringVarP(&filters, "filter", "f", {},
                             "Filter(s) based on field=value, supported fields(alias, key_alg, "
                             "key_size, curve, key_status, level)");
  }
};

void runList(Context& ctx, const ListOptions& opts) {
  // Each page is rendered as it comes; the table is written once the last one is in.
  FormatWrite(ctx.Out(), NewFormat("table"), [&](const auto& each) {
    // The page number is passed on unchanged, -1 included, so it is the helper that turns it into
    // list queries; the lambda runs one query for the option it is given.
    sigilutil::ForEachListed<types::Keypair>(
        opts.page, opts.size, opts.filters, {},
        [&ctx](const types::ListQueryOption& option) {
          return ctx.Client()->ListKeypairs(client::Context::Background(), option);
        },
        each);
  });
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls", .aliases = {"list"}, .shortText = "List keypairs"}, NoArgs,
      [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::keypair
