#pragma once

#include <memory>
#include <string>

#include "api/types/types.hpp"
#include "base/time.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// What the sub-commands of `keypair generate` share: the group's persistent options and the steps
// after a request is built.
namespace keyvera::cli::command::keypair {

// The persistent options of `generate` that have no home in a sub-command's own record.
struct generateGroupOpts {
  std::string HSMPartitionID;
  std::string ExpiryType;
  std::string ExpireOn;
  generateCertOpts Cert;
};

// Everything a generate sub-command is built with.
struct generateDeps {
  Context& ctx;
  const generateGroupOpts& group;
  base::Clock now;
};

std::unique_ptr<cmdline::Command> newGenerateProfileCommand(const generateDeps& deps);
std::unique_ptr<cmdline::Command> newGenerateRsaCommand(const generateDeps& deps);
std::unique_ptr<cmdline::Command> newGenerateEcdsaCommand(const generateDeps& deps);
std::unique_ptr<cmdline::Command> newGenerateEddsaCommand(const generateDeps& deps);
std::unique_ptr<cmdline::Command> newGenerateMLDSACommand(const generateDeps& deps);
std::unique_ptr<cmdline::Command> newGenerateSLHDSACommand(const generateDeps& deps);

// A help-hidden local option that shadows an inherited one of the same name, so that the
// sub-command's help does not offer it while its command line still accepts it (and ignores it).
void hideInherited(cmdline::Command& cmd, const std::string& name);

// The alias check every sub-command but `profile` begins with.
void checkKeypairAlias(const std::string& alias);
// The key type check of rsa, ecdsa, eddsa and mldsa (exact, case included).
void checkKeyType(const std::string& keyType);
// Key type, storage and partition checks of rsa, ecdsa and eddsa, in their order.
void checkKeyPlacement(const std::string& keyType, const std::string& keyStorage,
                       const std::string& hsmPartitionId);

// The certificate request of the options, when they ask for one, put into the request.
void bindCertificate(api::types::GenerateKeypairRequest& request, const generateCertOpts& cert,
                     const std::string& keypairAlias);

// The steps after a request is built and checked: the team check when `teamCheck`, the
// creation, the access update and the new keypair's ID on standard output.
void generateKeypair(cmdline::Command& cmd, Context& ctx,
                     api::types::GenerateKeypairRequest request, bool teamCheck);

}  // namespace keyvera::cli::command::keypair
