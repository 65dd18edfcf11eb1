/*
 * Refreshes one or more keypairs named in a single comma-separated argument. Each item is resolved
 * to a keypair ID, by alias lookup where needed, and then refreshed and reported before the next
 * one starts.
 */
#include <exception>
#include <string>

#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "cli/command/user/accounts/accounts.hpp"
#include "client/context.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct refreshKeypairOpts {
  std::string keypairIdentifers;
};

// Service calls need an ID, so text that is not a UUID is looked up as an alias. In
// "kpdynamic,6109c7ab-c47f-4a3e-a6ea-57203016d725" the first item costs a lookup and the second is
// used as it is.
std::string keypairIdOf(const Context& ctx, const std::string& identifier) {
  if (user::accounts::isUUID(identifier)) {
    pkg::logger::Debugf("given keyID %s is a UUID so calling refresh directly", identifier);
    return identifier;
  }
  pkg::logger::Debugf("given keyID %s is not UUID so trying to get keypair by alias", identifier);
  return sigilutil::GetKeypairForGivenAlias(ctx, identifier).ID;
}

// One report per item; a failing item never ends the command.
void runRefresh(Context& ctx, const refreshKeypairOpts& opts) {
  for (const std::string& identifier : base::split(opts.keypairIdentifers, ",")) {
    try {
      // The lookup runs inside the try as well, so an alias that cannot be resolved is reported
      // like a failed refresh and the loop goes on.
      ctx.Client()->RefreshKeypair(client::Context::Background(), keypairIdOf(ctx, identifier));
      ctx.Out() << base::sprintf("Keypair refresh successful for identifier %s\n", identifier);
    } catch (const std::exception& e) {
      // The report names the identifier as typed, not the resolved ID, so users can match it to
      // their input.
      ctx.Out() << base::sprintf("Keypair refresh failed for identifier %s\n\tError: %s\n",
                                 identifier, e.what());
    }
  }
}

}  // namespace

std::unique_ptr<cmdline::Command> newRefreshCommand(Context& ctx) {
  return NewVerbCommand<refreshKeypairOpts>(
      {.use = "refresh <list one or more keypair alias/keypair ID>",
       .shortText = "This command only applies to dynamic keys. It refreshes the keypair and the "
                    "default certificate (if one exists). To refresh more than one dynamic key, "
                    "separate the keypair IDs or keypair aliases with a comma.",
       .example = "sigil keypair refresh kpdynamic,6109c7ab-c47f-4a3e-a6ea-57203016d725\nsigil "
                  "keypair refresh 6109c7ab-c47f-4a3e-a6ea-57203016d725"},
      ExactArgs(1), [&ctx](refreshKeypairOpts& opts, const Args& args) {
        // ExactArgs(1) makes this index valid; several keypairs must share the one argument,
        // joined by commas.
        opts.keypairIdentifers = args[0];
        runRefresh(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair
