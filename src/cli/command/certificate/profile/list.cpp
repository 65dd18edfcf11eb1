/*
 * Lists certificate profiles, with optional paging and a name filter. The flags fill a query
 * option directly, ListPages collects the matching profiles from the service, and writeProfiles
 * prints them as a table.
 */
#include <map>
#include <string>
#include <vector>

#include "cli/command/certificate/profile/profile.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sigilutil/paging.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::certificate::profile {

namespace {

namespace types = api::types;

// The query only carries the flag values; the paging helper passes its own option to the request
// callback.
struct ListOptions {
  types::ListQueryOption query;
  void Bind(cmdline::FlagSet& flags) {
    flags.Int64VarP(&query.Offset, "page", "", -1, "Page number '-1 for all'");
    flags.Int64VarP(&query.Limit, "size", "", 100, "Page size");
    flags.StringToStringVarP(&query.FilterArgs, "filter", "f", {},
                             "Filter(s) based on field=value, supported fields(name)");
  }
};

void runList(Context& ctx, const ListOptions& opts) {
  // Everything is gathered in memory before the first row is written, so a failed request leaves
  // no partial table.
  const std::vector<types::CertificateProfile> profiles =
      sigilutil::ListPages<types::CertificateProfile>(
          opts.query.Offset, opts.query.Limit, opts.query.FilterArgs,
          {.page = "page must be greater than 0", .size = "size must be greater than 0"},
          [&ctx](const types::ListQueryOption& option) {
            return ctx.Client()->ListCertificateProfiles(client::Context::Background(), option);
          });
  writeProfiles(ctx.Out(), kProfileListFormat, profiles);
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls", .aliases = {"list"}, .shortText = "List Certificate Profiles"}, NoArgs,
      [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::certificate::profile
