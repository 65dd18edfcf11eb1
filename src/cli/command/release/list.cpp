/*
 * Builds the `ls` verb of the release group. The flags land in ListOptions, setupFilterArgs turns
 * the user's filters into the service's query arguments, and runList feeds each page of releases
 * into the table renderer as the paging helper delivers it. No list of all releases is collected
 * here.
 */
#include <map>
#include <string>

#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/release/formatter.hpp"
#include "cli/command/release/release.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release {

namespace {

struct ListOptions {
  // The defaults stand here and again in Bind, so change both together.
  int page = -1;
  int size = 100;
  std::map<std::string, std::string> filter;

  void Bind(cmdline::FlagSet& flags) {
    flags.IntVarP(&page, "page", "p", -1, "Page number '-1 for all'");
    flags.IntVarP(&size, "size", "s", 100, "Page size");
    flags.StringToStringVarP(
        &filter, "filter", "f", {},
        "Filter(s) based on field=value, supported fields(name,status,purpose,requestor)");
  }
};

// The service knows the requestor as created_by and status and type in capitals.
std::map<std::string, std::string> setupFilterArgs(const ListOptions& opts) {
  std::map<std::string, std::string> args;
  for (const auto& [field, value] : opts.filter) {
    if (field == "requestor") {
      // `requestor=ann` goes out as `created_by=ann`. If both names are given, `requestor` wins,
      // because the ordered map yields it after `created_by`.
      args["created_by"] = value;
    } else if (field == "status" || field == "type") {
      // `status=offline` becomes `status=OFFLINE`; the values of other fields keep their case.
      args[field] = base::toUpper(value);
    } else {
      args[field] = value;
    }
  }
  return args;
}

void runList(Context& ctx, const std::shared_ptr<const sigilutil::Zone>& zone,
             const ListOptions& opts) {
  const std::map<std::string, std::string> filters = setupFilterArgs(opts);
  // Each page is rendered as it comes, the next one on its way meanwhile; the table is written
  // once the last one is in.
  FormatWrite(
      [&](const auto& each) {
        // This feeder borrows `opts`, `filters` and `ctx` by reference, so it must not be kept
        // beyond this call of runList.
        sigilutil::ForEachListed<api::types::ReleaseResponse>(
            opts.page, opts.size, filters, kPagingMessages,
            sigilutil::PageStarter<api::types::ReleaseResponse>(
                [&](const api::types::ListQueryOption& option) {
                  return ctx.Client()->StartListReleases(client::Context::Background(), option);
                }),
            each);
      },
      ctx.Out(), NewFormat("table"), false, zone);
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx,
                                                 std::shared_ptr<const sigilutil::Zone> zone) {
  // The handler holds its own share of the zone but only a reference to `ctx`, which must outlive
  // the command.
  return NewVerbCommand<ListOptions>(
      {.use = "ls",
       .aliases = {"list"},
       .shortText = "List releases",
       .example = "sigil release ls --page=1 --size=10"},
      NoArgs, [&ctx, zone = std::move(zone)](const ListOptions& opts, const Args&) {
        runList(ctx, zone, opts);
      });
}

}  // namespace keyvera::cli::command::release
