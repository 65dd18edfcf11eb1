/*
 * Implements two elliptic-curve sub-commands with one option record, one mapping function and one
 * command template. The option type chosen as template argument decides the default curve, and the
 * algorithm name is passed in beside it. At run time the handler completes the record from the
 * arguments and the group's options, maps it to a request and hands that to generateKeypair.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/generate.hpp"

// `ecdsa` and `eddsa`: the same verb over two algorithms, differing only in texts and defaults.
namespace keyvera::cli::command::keypair {

namespace {

namespace types = api::types;

// Only the curve, key type, storage, modal type and offline members are bound to flags here. The
// alias comes from the argument, and the partition and expiry members are copied from the group's
// record by the handler.
struct generateEcOpts {
  std::string KeypairAlias;
  std::string Curve;
  std::string KeyType;
  std::string KeyStorage;
  std::string KeyModalType;
  bool Offline = false;
  std::string HSMPartitionID;
  std::string ExpiryType;
  std::string ExpireOn;
};

struct generateEcdsaOpts : generateEcOpts {
  void Bind(cmdline::FlagSet& flags) { bindEc(flags, "P256", "ecdsa curve"); }
  void bindEc(cmdline::FlagSet& flags, const std::string& curve, const std::string& curveHelp) {
    flags.StringVar(&Curve, "curve", curve, curveHelp);
    flags.StringVar(&KeyType, "key-type", "PRODUCTION", "keypair type - PRODUCTION|TEST");
    flags.StringVar(&KeyStorage, "key-storage", "DISK", "keypair storage - DISK|HSM");
    flags.StringVarP(&KeyModalType, "key-modal-type", "m", "STATIC", "Key Modal to be used");
    flags.BoolVarP(&Offline, "offline", "o", false, "generate keypair in offline mode");
  }
};

// This Bind hides the inherited one and is not virtual, so the command must be built with this
// exact type to get Ed25519 as its default curve instead of P256.
struct generateEddsaOpts : generateEcdsaOpts {
  void Bind(cmdline::FlagSet& flags) { bindEc(flags, "Ed25519", "eddsa curve - Ed25519"); }
};

types::GenerateKeypairRequest mapToEcClientRequest(const generateEcOpts& opts,
                                                   const std::string& keyAlg,
                                                   const generateCertOpts& cert,
                                                   const base::Clock& now) {
  checkKeypairAlias(opts.KeypairAlias);
  checkKeyPlacement(opts.KeyType, opts.KeyStorage, opts.HSMPartitionID);
  types::GenerateKeypairRequest request;
  request.Alias = opts.KeypairAlias;
  request.KeyAlg = keyAlg;
  request.Properties = types::Any(types::ECProperties{opts.Curve});
  request.KeyType = opts.KeyType;
  request.KeyStorage = opts.KeyStorage;
  request.KeyModalType = opts.KeyModalType;
  request.HSMPartitionID = opts.HSMPartitionID;
  if (opts.Offline) {
    request.Status = "OFFLINE";
  }
  // Needs the request to exist already, because it writes the expiry members into it; it throws if
  // the expiry options do not suit the key type.
  validateAndSetExpiryType(opts.KeyType, opts.ExpiryType, opts.ExpireOn, now, request);
  bindCertificate(request, cert, opts.KeypairAlias);
  return request;
}

template <class Options>
std::unique_ptr<cmdline::Command> newEcCommand(const generateDeps& deps, Description text,
                                               std::string keyAlg) {
  return NewVerbCommand<Options>(
      std::move(text), ExactArgs(1),
      [deps, keyAlg = std::move(keyAlg)](cmdline::Command& self, Options& opts, const Args& args) {
        opts.KeypairAlias = args[0];
        // Copied now and not when the command is built, because the group's options have their
        // parsed values only at run time.
        opts.HSMPartitionID = deps.group.HSMPartitionID;
        opts.ExpiryType = deps.group.ExpiryType;
        opts.ExpireOn = deps.group.ExpireOn;
        // The mapping is an argument, so its checks finish before generateKeypair starts; a bad
        // option costs no team check and no service call.
        generateKeypair(self, deps.ctx,
                        mapToEcClientRequest(opts, keyAlg, deps.group.Cert, deps.now), true);
      });
}

}  // namespace

std::unique_ptr<cmdline::Command> newGenerateEcdsaCommand(const generateDeps& deps) {
  return newEcCommand<generateEcdsaOpts>(
      deps, {.use = "ecdsa <keypair alias>", .shortText = "Generate ECDSA keypair"}, "ECDSA");
}

std::unique_ptr<cmdline::Command> newGenerateEddsaCommand(const generateDeps& deps) {
  return newEcCommand<generateEddsaOpts>(
      deps, {.use = "eddsa <keypair alias>", .shortText = "Generate EdDSA keypair"}, "EdDSA");
}

}  // namespace keyvera::cli::command::keypair
