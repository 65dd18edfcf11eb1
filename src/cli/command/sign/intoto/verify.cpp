/*
 * Groups the two ways of verifying a signed SBOM, by public-key file and by keypair, under one
 * `verify` command.
 */
#include <memory>

#include "cli/command/commands.hpp"
#include "cli/command/sign/intoto/intoto.hpp"

namespace keyvera::cli::command::sign::intoto {

std::unique_ptr<cmdline::Command> verifyUsingIntoto(Context& ctx) {
  return NewGroupCommand(
      ctx, {.use = "verify", .shortText = "Verify JSON SBOMs Using In-toto functionality"},
      newVerifyPublicKeyCommand(ctx), newVerifyKeypairCommand(ctx));
}

}  // namespace keyvera::cli::command::sign::intoto
