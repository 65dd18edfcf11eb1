/*
 * Lists keypair profiles as a table, with paging and filters taken from flags. The handler passes
 * the bound options to listAllKeypairprofiles, which gathers the whole result through
 * getKeypairProfileList before printing, so a failure while fetching yields no partial table.
 */
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/profile/formatter.hpp"
#include "cli/command/keypair/profile/profile.hpp"
#include "cli/command/sigilutil/paging.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair::profile {

namespace {

namespace types = api::types;

struct ListOptions {
  // The defaults here and in Bind are written twice and have to stay equal: -1 for the page, 100
  // for the size.
  int page = -1;
  int size = 100;
  std::map<std::string, std::string> filters;

  void Bind(cmdline::FlagSet& flags) {
    flags.IntVar(&page, "page", -1, "Page number '-1 for all'");
    flags.IntVar(&size, "size", 100, "Page size");
    flags.StringToStringVarP(&filters, "filter", "f", {},
                             "Filter(s) based on field=value, supported "
                             "fields(name,key_alg,key_curve,key_size,scope,profile_type)");
  }
};

std::vector<types::KeypairProfile> getKeypairProfileList(Context& ctx, const ListOptions& opts) {
  return sigilutil::ListPages<types::KeypairProfile>(
      opts.page, opts.size, opts.filters, {}, [&ctx](const types::ListQueryOption& option) {
        return ctx.Client()->GetAllKeypairProfiles(client::Context::Background(), option);
      });
}

// The progress text is overwritten by the table on a terminal; the carriage return follows
// whatever the listing gave, so a failure too starts on a clean line.
void listAllKeypairprofiles(Context& ctx, const ListOptions& opts) {
  ctx.Out() << "Fetching List...." << std::flush;
  std::vector<types::KeypairProfile> profiles;
  std::exception_ptr failure;
  try {
    profiles = getKeypairProfileList(ctx, opts);
  } catch (...) {
    failure = std::current_exception();
  }
  // A carriage return moves the cursor without erasing anything. The title row, with nine columns,
  // is longer than the 17 characters of progress text and so covers it.
  ctx.Out() << "\r" << std::flush;
  if (failure) {
    std::rethrow_exception(failure);
  }
  // An empty result adds no rows, as the formatter loops over the vector.
  keypairProfileFormatter(ctx.Out(), keypairProfileFormat("table"), profiles);
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls", .aliases = {"list"}, .shortText = "List Keypair Profiles"}, NoArgs,
      [&ctx](const ListOptions& opts, const Args&) { listAllKeypairprofiles(ctx, opts); });
}

}  // namespace keyvera::cli::command::keypair::profile
