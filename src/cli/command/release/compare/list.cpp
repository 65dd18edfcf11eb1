/*
 * Implements the `ls` verb of release comparisons. The bound options go to sigilutil::ListPages
 * together with a callback that asks the client for the comparisons of one query, and the
 * collected result is then written as a table to the context's output. Nothing is printed until
 * ListPages has returned.
 */
#include <map>
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/release/compare/compare.hpp"
#include "cli/command/release/compare/formatter.hpp"
#include "cli/command/release/release.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release::compare {

namespace {

struct ListOptions {
  // The same defaults appear again in Bind, so a change to one has to be made in both places.
  int page = -1;
  int size = 10;
  std::map<std::string, std::string> filter;

  void Bind(cmdline::FlagSet& flags) {
    flags.IntVarP(&page, "page", "p", -1, "Page number '-1 for all'");
    flags.IntVarP(&size, "size", "s", 10, "Page Size");
    flags.StringToStringVarP(&filter, "filter", "f", {}, "Filter(s) based on field=value");
  }
};

void runList(Context& ctx, const ListOptions& opts) {
  const std::vector<api::types::CompareReleaseResponse> comparisons =
      sigilutil::ListPages<api::types::CompareReleaseResponse>(
          opts.page, opts.size, opts.filter, kPagingMessages,
          [&](const api::types::ListQueryOption& option) {
            // The callback runs inside ListPages, while runList is still active, so capturing by
            // reference is enough here.
            return ctx.Client()->ListReleaseComparisons(client::Context::Background(), option);
          });
  FormatWriteList(comparisons, ctx.Out(), std::string(kCompareListFormat), false);
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls",
       .aliases = {"list"},
       .shortText = "List Release Comparisons",
       .example = "sigil release compare ls --page=1 --size=10"},
      NoArgs, [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::release::compare
