/*
 * Changes the properties of one GPG keypair and prints the ID that the service returns. The flags
 * arrive as plain texts, are checked first, and are then translated into one update request.
 * Validation and parsing come before the client call, so a bad status, signing value or user ID
 * ends the command with nothing sent.
 */
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/gpg/formatter.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::gpg {

namespace {

namespace types = api::types;

struct updateOpts {
  std::string keypairID;
  std::string Alias;
  std::vector<std::string> UIDs;
  std::string CanSign;
  std::string KeyStatus;
  std::string ExpireOn;
  std::string ExpiryType;

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVar(&Alias, "alias", "", "Specify GPG keypair alias");
    flags.StringArrayVar(&UIDs, "uids", {},
                         "GPG Master key UID(s) in "
                         "\"name=<user_name>,comment=<comment>,email=<user_email_id>\" format");
    flags.StringVar(&CanSign, "can-sign", "",
                    "Specify if the GPG key can be used to sign to YES or NO.");
    flags.StringVar(&KeyStatus, "key-status", "", "Set GPG keypair status to OFFLINE or ONLINE.");
    flags.StringVar(&ExpiryType, "expiry-type", "", kExpiryTypeHelp);
    flags.StringVar(&ExpireOn, "expire-on", "", kExpireOnHelp);
  }
};

// Both values are compared without regard to case, and an empty one passes because it means the
// flag was not used. The error quotes the text as the user typed it, not the upper-case copy.
void validateUpdateOpts(const updateOpts& opts) {
  const std::string status = base::toUpper(opts.KeyStatus);
  if (!opts.KeyStatus.empty() && status != "ONLINE" && status != "OFFLINE") {
    throw base::Error(base::sprintf("invalid value %q provided in key-status", opts.KeyStatus));
  }
  const std::string canSign = base::toUpper(opts.CanSign);
  if (!opts.CanSign.empty() && canSign != "YES" && canSign != "NO") {
    throw base::Error(base::sprintf("invalid value %q provided in can-sign", opts.CanSign));
  }
}

void runUpdate(const cmdline::Command& cmd, Context& ctx, const base::Clock& now,
               const updateOpts& opts) {
  validateUpdateOpts(opts);
  types::UpdateGpgKeypairRequest request;
  request.Alias = opts.Alias;
  // Validation accepts "offline" as well as "OFFLINE", so the value is brought to upper case again
  // before it goes into the request.
  request.Status = base::toUpper(opts.KeyStatus);
  // The flag itself is asked whether it was given, since an unused flag would otherwise look the
  // same as a NO and set signing to false.
  if (cmd.AllFlags().Changed("can-sign")) {
    request.CanSign = base::toUpper(opts.CanSign) == "YES";
  }
  // Without --uids the request keeps its initial user ID list.
  if (!opts.UIDs.empty()) {
    request.UIDs = parseAndGetUids(opts.UIDs);
  }
  // The type and date are checked together by the shared helper, which also gets the clock; its
  // two results are then moved into the request.
  GPGExpiry expiry =
      validateAndSetExpiryTypeForGPG(std::nullopt, opts.ExpiryType, opts.ExpireOn, now);
  request.ExpiryType = std::move(expiry.ExpiryType);
  request.ExpireOn = expiry.ExpireOn;
  const types::Identity updated =
      ctx.Client()->UpdateGPGKeypair(client::Context::Background(), opts.keypairID, request);
  writeID(ctx.Out(), updated.ID);
}

}  // namespace

std::unique_ptr<cmdline::Command> newUpdateCommand(Context& ctx, const base::Clock& now) {
  return NewVerbCommand<updateOpts>(
      {.use = "update",
       .aliases = {"edit"},
       .shortText = "Update GPG keypair.",
       .example = "sigil gpg keypair update <GPG keypair alias or ID>"},
      ExactArgs(1), [&ctx, now](cmdline::Command& self, updateOpts& opts, const Args& args) {
        opts.keypairID = args[0];
        runUpdate(self, ctx, now, opts);
      });
}

}  // namespace keyvera::cli::command::gpg
