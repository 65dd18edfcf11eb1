/*
 * Defines `release create test`, whose releases are sent as APPROVED without a status option being
 * offered.
 */
#include "cli/command/release/create/create.hpp"

namespace keyvera::cli::command::release::create {

std::unique_ptr<cmdline::Command> newTestCommand(Context& ctx,
                                                 std::shared_ptr<const sigilutil::Zone> zone) {
  // The kind chosen here sets the type to TEST; the fourth argument holds the keypair IDs, joined
  // by commas.
  return newCreateVerb<Kind::kTest>(
      ctx, std::move(zone),
      {.use = "test",
       .shortText = "Create an approved release using test keypair(s)",
       .example = "sigil release create test <release name> <local start time> <local end "
                  "time> <comma seperated online keypair ids>\n"
                  "sigil release create test test-release 05-February-2021T10:30 "
                  "10-February-2021T15:00 "
                  "d013f485-2851-43c5-b734-5f597d9abe62,aae21e7d-31e9-4cc0-89fa-63b323a64a56"},
      4);
}

}  // namespace keyvera::cli::command::release::create
