/*
 * Implements the `mldsa` sub-command: its options are checked, turned into a request and passed to
 * generateKeypair with the team check on. The handler first adds the alias argument and the
 * group's expiry options to the record, since the mapping function reads everything from there.
 * The security level takes the place that a key size or curve has for other algorithms.
 */
#include <string>

#include "base/error.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/generate.hpp"

namespace keyvera::cli::command::keypair {

namespace {

namespace types = api::types;

struct generateMLDSAOpts {
  std::string KeypairAlias;
  std::string KeyType;
  std::string KeyModalType;
  std::string Level;
  bool Offline = false;
  std::string ExpiryType;
  std::string ExpireOn;

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVar(&Level, "level", "MLDSA87",
                    "MLDSA security level. Supported values MLDSA44|MLDSA65|MLDSA87.");
    flags.BoolVarP(&Offline, "offline", "o", false, "Generate keypair in offline mode");
    flags.StringVar(&KeyType, "key-type", "PRODUCTION", "Keypair type - PRODUCTION|TEST");
    flags.StringVarP(&KeyModalType, "key-modal-type", "m", "STATIC", "Key Modal to be used");
  }
};

types::GenerateKeypairRequest mapToMLDSAClientRequest(const generateMLDSAOpts& opts,
                                                      const generateCertOpts& cert,
                                                      const base::Clock& now) {
  checkKeypairAlias(opts.KeypairAlias);
  // Storage is not an option of this command, so the key type is checked alone and
  // request.KeyStorage keeps its default.
  checkKeyType(opts.KeyType);
  // The comparison is exact: `MLDSA65` passes, while `mldsa65` or `65` throws. A new level has to
  // be added here, in the message and in the option's help text.
  if (opts.Level != "MLDSA44" && opts.Level != "MLDSA65" && opts.Level != "MLDSA87") {
    throw base::Error("MLDSA44|MLDSA65|MLDSA87 allowed for level");
  }
  types::GenerateKeypairRequest request;
  request.Alias = opts.KeypairAlias;
  request.KeyAlg = "MLDSA";
  request.Properties = types::Any(types::MDLSAProperties{opts.Level});
  request.KeyType = opts.KeyType;
  request.KeyModalType = opts.KeyModalType;
  if (opts.Offline) {
    request.Status = "OFFLINE";
  }
  // Comes after the key type check, so the expiry rules see either PRODUCTION or TEST.
  validateAndSetExpiryType(opts.KeyType, opts.ExpiryType, opts.ExpireOn, now, request);
  bindCertificate(request, cert, opts.KeypairAlias);
  return request;
}

}  // namespace

std::unique_ptr<cmdline::Command> newGenerateMLDSACommand(const generateDeps& deps) {
  return NewVerbCommand<generateMLDSAOpts>(
      {.use = "mldsa <keypair alias>", .shortText = "Generate PQC MLDSA keypair."}, ExactArgs(1),
      [deps](cmdline::Command& self, generateMLDSAOpts& opts, const Args& args) {
        opts.KeypairAlias = args[0];
        opts.ExpiryType = deps.group.ExpiryType;
        opts.ExpireOn = deps.group.ExpireOn;
        generateKeypair(self, deps.ctx, mapToMLDSAClientRequest(opts, deps.group.Cert, deps.now),
                        true);
      });
}

}  // namespace keyvera::cli::command::keypair
