/*
 * Implements the `rsa` sub-command. Options bound here are joined at run time by the alias
 * argument and the group's partition and expiry options, then checked and mapped to one request.
 * generateKeypair takes over from there, with the team check on. The mapping function does no I/O
 * through the context, so a refused option is reported before the service is asked to create
 * anything.
 */
#include <cstdint>
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/generate.hpp"

namespace keyvera::cli::command::keypair {

namespace {

namespace types = api::types;

// The members without a flag in Bind are filled by the handler before mapping. The key size
// default stands both here and in Bind, so the two have to be changed together.
struct generateOpts {
  std::string KeypairAlias;
  std::int64_t KeySize = 3072;
  std::string KeyType;
  std::string KeyStorage;
  std::string KeyModalType;
  bool Offline = false;
  std::string HSMPartitionID;
  std::string ExpiryType;
  std::string ExpireOn;

  void Bind(cmdline::FlagSet& flags) {
    flags.Int64Var(&KeySize, "key-size", 3072, "RSA keypair size in bits");
    flags.StringVar(&KeyType, "key-type", "PRODUCTION", "Keypair type - PRODUCTION|TEST");
    flags.StringVarP(&KeyModalType, "key-modal-type", "m", "STATIC", "Key Modal to be used");
    flags.StringVar(&KeyStorage, "key-storage", "DISK", "Keypair storage - DISK|HSM");
    flags.BoolVarP(&Offline, "offline", "o", false, "Generate keypair in offline mode");
  }
};

types::GenerateKeypairRequest mapToRsaClientRequest(const generateOpts& opts,
                                                    const generateCertOpts& cert,
                                                    const base::Clock& now) {
  checkKeypairAlias(opts.KeypairAlias);
  // Under the defaults, PRODUCTION on DISK, a partition ID is refused; it needs `--key-storage
  // HSM`, which in turn rules out TEST.
  checkKeyPlacement(opts.KeyType, opts.KeyStorage, opts.HSMPartitionID);
  types::GenerateKeypairRequest request;
  request.Alias = opts.KeypairAlias;
  request.KeyAlg = "RSA";
  request.Properties = types::Any(types::RSAProperties{opts.KeySize});
  request.KeyType = opts.KeyType;
  request.KeyStorage = opts.KeyStorage;
  request.KeyModalType = opts.KeyModalType;
  request.HSMPartitionID = opts.HSMPartitionID;
  if (opts.Offline) {
    request.Status = "OFFLINE";
  }
  // Fills the expiry members of the request built above, and may throw, so it stands before the
  // certificate binding and well before the request is sent.
  validateAndSetExpiryType(opts.KeyType, opts.ExpiryType, opts.ExpireOn, now, request);
  bindCertificate(request, cert, opts.KeypairAlias);
  return request;
}

}  // namespace

std::unique_ptr<cmdline::Command> newGenerateRsaCommand(const generateDeps& deps) {
  return NewVerbCommand<generateOpts>(
      {.use = "rsa <keypair alias>", .shortText = "Generate RSA keypair."}, ExactArgs(1),
      [deps](cmdline::Command& self, generateOpts& opts, const Args& args) {
        opts.KeypairAlias = args[0];
        opts.HSMPartitionID = deps.group.HSMPartitionID;
        opts.ExpiryType = deps.group.ExpiryType;
        opts.ExpireOn = deps.group.ExpireOn;
        generateKeypair(self, deps.ctx, mapToRsaClientRequest(opts, deps.group.Cert, deps.now),
                        true);
      });
}

}  // namespace keyvera::cli::command::keypair
