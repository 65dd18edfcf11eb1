/*
 * Defines `release create scan`, which fixes both the type and the purpose to SCAN at run time.
 */
#include "cli/command/release/create/create.hpp"

namespace keyvera::cli::command::release::create {

std::unique_ptr<cmdline::Command> newScanCommand(Context& ctx,
                                                 std::shared_ptr<const sigilutil::Zone> zone) {
  // Three arguments are enough, since validateInput skips the keypair IDs for this type and so
  // never reads a fourth.
  return newCreateVerb<Kind::kScan>(
      ctx, std::move(zone),
      {.use = "scan",
       .shortText = "Create a release for scans",
       .example = "sigil release create scan <release name> <local start time> <local end time>\n"
                  "sigil release create scan scan-release 05-February-2021T10:30 "
                  "10-February-2021T15:00"},
      3);
}

}  // namespace keyvera::cli::command::release::create
