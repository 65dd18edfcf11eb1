/*
 * Implements the `slhdsa` sub-command, with the usual path from options through a checked request
 * to generateKeypair. It differs in normalising text: key type and modal type are put into upper
 * case before they enter the request, while the level must match a fixed table exactly. The
 * storage and partition of a key are not options here, and the inherited partition option is
 * hidden.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/generate.hpp"

namespace keyvera::cli::command::keypair {

namespace {

namespace types = api::types;

// The values accepted for the level. The help text and the error message spell them out
// separately, so all three have to change together. The size matters too: with fewer than 12
// entries the rest would be empty strings, and an empty level would then be accepted.
constexpr std::array<std::string_view, 12> kSLHDSALevels = {
    "SHA2-128s",  "SHA2-128f",  "SHA2-192s",  "SHA2-192f",  "SHA2-256s",  "SHA2-256f",
    "SHAKE-128s", "SHAKE-128f", "SHAKE-192s", "SHAKE-192f", "SHAKE-256s", "SHAKE-256f"};

struct generateSLHDSAOpts {
  std::string KeypairAlias;
  std::string KeyType;
  std::string KeyModalType;
  std::string Level;
  bool Offline = false;
  std::string ExpiryType;
  std::string ExpireOn;

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVar(&Level, "level", "SHA2-128s",
                    "SLHDSA security level. Supported values "
                    "SHA2-128s|SHA2-128f|SHA2-192s|SHA2-192f|SHA2-256s|SHA2-256f|SHAKE-128s|"
                    "SHAKE-128f|SHAKE-192s|SHAKE-192f|SHAKE-256s|SHAKE-256f.");
    flags.BoolVarP(&Offline, "offline", "o", false, "Generate keypair in offline mode");
    flags.StringVar(&KeyType, "key-type", "PRODUCTION", "Keypair type - PRODUCTION|TEST");
    flags.StringVarP(&KeyModalType, "key-modal-type", "m", "STATIC",
                     "Key Modal to be used- DYNAMIC|STATIC");
  }
};

// Unlike the other algorithms, key type and modal type are taken in any letter case.
types::GenerateKeypairRequest mapToSLHDSAClientRequest(const generateSLHDSAOpts& opts,
                                                       const generateCertOpts& cert,
                                                       const base::Clock& now) {
  checkKeypairAlias(opts.KeypairAlias);
  if (!base::equalFold(opts.KeyType, "PRODUCTION") && !base::equalFold(opts.KeyType, "TEST")) {
    throw base::Error("only PRODUCTION|TEST allowed for key-type");
  }
  // From here on the upper-case copy is used, for the request and for the expiry check alike:
  // `--key-type test` is sent as TEST and judged by the rules for TEST. Passing opts.KeyType on
  // would bring back the user's spelling.
  const std::string keyType = base::toUpper(opts.KeyType);
  // Case counts here: `SHAKE-128f` is found, `shake-128f` is not.
  if (std::find(kSLHDSALevels.begin(), kSLHDSALevels.end(), opts.Level) == kSLHDSALevels.end()) {
    throw base::Error(
        "SHA2-128s|SHA2-128f|SHA2-192s|SHA2-192f|SHA2-256s|SHA2-256f|SHAKE-128s|SHAKE-128f|"
        "SHAKE-192s|SHAKE-192f|SHAKE-256s|SHAKE-256f allowed for level");
  }
  types::GenerateKeypairRequest request;
  request.Alias = opts.KeypairAlias;
  request.KeyAlg = "SLHDSA";
  request.Properties = types::Any(types::SLHDSAProperties{opts.Level});
  request.KeyType = keyType;
  if (opts.Offline) {
    request.Status = "OFFLINE";
  }
  validateAndSetExpiryType(keyType, opts.ExpiryType, opts.ExpireOn, now, request);
  // Only the case is changed, so `dynamic` becomes DYNAMIC; a value outside those in the help text
  // is not refused here.
  request.KeyModalType = base::toUpper(opts.KeyModalType);
  bindCertificate(request, cert, opts.KeypairAlias);
  return request;
}

}  // namespace

std::unique_ptr<cmdline::Command> newGenerateSLHDSACommand(const generateDeps& deps) {
  auto cmd = NewVerbCommand<generateSLHDSAOpts>(
      {.use = "slhdsa <keypair alias>", .shortText = "Generate PQC SLHDSA keypair."}, ExactArgs(1),
      [deps](cmdline::Command& self, generateSLHDSAOpts& opts, const Args& args) {
        opts.KeypairAlias = args[0];
        opts.ExpiryType = deps.group.ExpiryType;
        opts.ExpireOn = deps.group.ExpireOn;
        generateKeypair(self, deps.ctx, mapToSLHDSAClientRequest(opts, deps.group.Cert, deps.now),
                        true);
      });
  hideInherited(*cmd, "hsm-partition-id");
  return cmd;
}

}  // namespace keyvera::cli::command::keypair
