/*
 * Implements `profile`, which creates a keypair from a stored profile named by its ID. The request
 * carries the alias, the profile ID, the modal type and, if asked for, a certificate; algorithm
 * and properties are left unset. It then takes the same path through generateKeypair as the other
 * sub-commands, but without the team check.
 */
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/generate.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct genKeyWithProfileOpts {
  std::string KeypairAlias;
  std::string KeypairProfileID;
  std::string KeyModalType;

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVarP(&KeyModalType, "key-modal-type", "m", "STATIC", "Key Modal to be used");
  }
};

// The profile decides key type, storage and expiry, so none of those is checked here.
api::types::GenerateKeypairRequest mapToGenRequestWithProfile(const genKeyWithProfileOpts& opts,
                                                              const generateCertOpts& cert) {
  // Both arguments are required by count, but a quoted blank such as `" "` still counts as one,
  // hence the trimmed checks. The alias is sent as typed, not trimmed.
  if (base::trimSpace(opts.KeypairAlias).empty()) {
    throw base::Error("Keypair Alias cannot be empty");
  }
  if (base::trimSpace(opts.KeypairProfileID).empty()) {
    throw base::Error("Keypair Profile ID cannot be empty");
  }
  api::types::GenerateKeypairRequest request;
  request.Alias = opts.KeypairAlias;
  request.KeypairProfileID = opts.KeypairProfileID;
  request.KeyModalType = opts.KeyModalType;
  bindCertificate(request, cert, opts.KeypairAlias);
  return request;
}

}  // namespace

std::unique_ptr<cmdline::Command> newGenerateProfileCommand(const generateDeps& deps) {
  auto cmd = NewVerbCommand<genKeyWithProfileOpts>(
      {.use = "profile <keypair alias> <keypair profile ID>",
       .shortText = "Generate Key using Keypair Profile",
       .longText = "Generate keypair with a keypair profile ID.This command is similar to sigil "
                   "keypair generate rsa or ecdsa,but only change is that we provide Keypair "
                   "Profile ID",
       .example = "sigil keypair generate profile keypairUsingProfileID "
                  "6109c7ab-c47f-4a3e-a6ea-57203016d725"},
      ExactArgs(2),
      [&ctx = deps.ctx, &group = deps.group](cmdline::Command& self, genKeyWithProfileOpts& opts,
                                             const Args& args) {
        opts.KeypairAlias = args[0];
        opts.KeypairProfileID = args[1];
        generateKeypair(self, ctx, mapToGenRequestWithProfile(opts, group.Cert), false);
      });
  // These group options would have no effect on a profile request, so each is shadowed:
  // `--expiry-type NO_EXPIRY` still parses here but changes nothing.
  for (const char* name : {"hsm-partition-id", "expire-on", "expiry-type"}) {
    hideInherited(*cmd, name);
  }
  return cmd;
}

}  // namespace keyvera::cli::command::keypair
