/*
 * Defines `release create offline`, whose kind selects both the options offered and the OFFLINE
 * type set at run time.
 */
#include "cli/command/release/create/create.hpp"

namespace keyvera::cli::command::release::create {

std::unique_ptr<cmdline::Command> newOfflineCommand(Context& ctx,
                                                    std::shared_ptr<const sigilutil::Zone> zone) {
  // Four arguments are required because validateInput reads the keypair IDs from the fourth, as
  // one comma-separated word.
  return newCreateVerb<Kind::kOffline>(
      ctx, std::move(zone),
      {.use = "offline",
       .shortText = "Create a release using offline keypair(s)",
       .example = "sigil release create offline <release name> <local start time> <local end "
                  "time> <comma seperated offline keypair ids>\n"
                  "sigil release create offline offline-release 05-February-2021T10:30 "
                  "10-February-2021T15:00 "
                  "d013f485-2851-43c5-b734-5f597d9abe62,aae21e7d-31e9-4cc0-89fa-63b323a64a56"},
      4);
}

}  // namespace keyvera::cli::command::release::create
