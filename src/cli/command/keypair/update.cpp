/*
 * Changes the alias, default certificate, expiry or team of one keypair. Flags are bound to the
 * options, and runUpdate checks them, builds one request and sends it last, so an exception from
 * an earlier step leaves the keypair untouched. The clock is passed in from outside and used when
 * the expiry date is parsed.
 */
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

namespace types = api::types;

struct updateOpts {
  std::string keypairId;
  std::string alias;
  std::string defaultCertID;
  std::string ExpiryType;
  std::string ExpireOn;
  std::string teamId;  // read through the option, as the team check reads it

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVar(&alias, "alias", "", "Alias for the keypair");
    flags.StringVar(&defaultCertID, "default-cert-id", "", "Default certificate ID");
    flags.StringVar(&ExpiryType, "expiry-type", "",
                    "Provide one of the following expiry types for production keypairs only: "
                    "-NO_EXPIRY | ON_CERTIFICATE_EXPIRY | ON_SPECIFIC_DATE");
    flags.StringVar(&ExpireOn, "expire-on", "",
                    "Provide the expiry date for the keypair in the format: DD-MONTH-YYYY(e.g., "
                    "10-May-2024). The keypair will expire at midnight (UTC) on the date "
                    "selected. Requires: --expiry-type ON_SPECIFIC_DATE");
    flags.StringVar(&teamId, "team-id", "", "Team ID for keypair");
  }
};

// Any option given counts, inherited ones too: an update with only an account id is sent empty.
bool anyOptionGiven(const cmdline::Command& cmd) {
  bool given = false;
  // The visit has no early exit, so the result is accumulated with "or": once a changed flag is
  // seen, later unchanged ones cannot reset it.
  cmd.AllFlags().VisitAll([&given](cmdline::Flag& flag) { given = given || flag.Changed; });
  return given;
}

void runUpdate(const cmdline::Command& cmd, Context& ctx, const updateOpts& opts,
               const base::Clock& now) {
  if (!anyOptionGiven(cmd)) {
    throw base::Error("you must provide one or more flags when using this command");
  }
  // Type and date are checked together, as typed, before either goes into the request.
  validateExpiryOptions(opts.ExpiryType, opts.ExpireOn);
  types::UpdateKeypairRequest request;
  request.Alias = opts.alias;
  request.DefaultCertificateID = opts.defaultCertID;
  // Upper case lets users type the expiry type in any case: "no_expiry" is sent as NO_EXPIRY.
  request.ExpiryType = base::toUpper(opts.ExpiryType);
  // Without this test an omitted date would reach the parser as empty text; skipping it leaves the
  // request's ExpireOn at its default.
  if (!opts.ExpireOn.empty()) {
    request.ExpireOn = sigilutil::ParseExpireOn(opts.ExpireOn, now);
  }
  // The bound value just decides whether to ask for a team; the ID that is sent is the one
  // validateAndGetTeamID returns.
  if (!opts.teamId.empty()) {
    // Teams turned off for keypairs: the given team means nothing and is not sent.
    if (std::optional<std::string> teamId = validateAndGetTeamID(ctx, cmd)) {
      request.TeamId = std::move(*teamId);
      // Set together with the team, so a request without a team keeps the default of LimitAccess.
      request.LimitAccess = true;
    }
  }
  ctx.Client()->UpdateKeypair(client::Context::Background(), opts.keypairId, request);
}

}  // namespace

std::unique_ptr<cmdline::Command> newUpdateCommand(Context& ctx, const base::Clock& now) {
  return NewVerbCommand<updateOpts>(
      {.use = "update KEYPAIR-ID", .shortText = "Update a keypair"}, ExactArgs(1),
      [&ctx, now](cmdline::Command& self, updateOpts& opts, const Args& args) {
        opts.keypairId = args[0];
        runUpdate(self, ctx, opts, now);
      });
}

}  // namespace keyvera::cli::command::keypair
