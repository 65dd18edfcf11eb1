/*
 * Rotates one or more key rotations named in a single comma-separated argument. The handler stores
 * the argument, and runRotate splits it and calls the service for one item at a time, in the order
 * given.
 */
#include <exception>
#include <string>

#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct rotateOpts {
  std::string keyRotationIdentifiers;
};

// Names and IDs alike go to the service as they are; one report per item.
void runRotate(Context& ctx, const rotateOpts& opts) {
  for (const std::string& identifier : base::split(opts.keyRotationIdentifiers, ",")) {
    // The try sits inside the loop so that an error affects its own item. With "a,b", a failure on
    // "a" is printed and "b" is still rotated; items already rotated are not undone.
    try {
      ctx.Client()->RotateKeyRotation(client::Context::Background(), identifier);
      ctx.Out() << base::sprintf("Key rotation successful for identifier %s\n", identifier);
    } catch (const std::exception& e) {
      ctx.Out() << base::sprintf("Key rotation failed for identifier %s\n\tError: %s\n", identifier,
                                 e.what());
    }
  }
}

}  // namespace

// The handler keeps ctx by reference, so ctx must live as long as the returned command.
std::unique_ptr<cmdline::Command> newRotateCommand(Context& ctx) {
  return NewVerbCommand<rotateOpts>(
      {.use = "rotate <list one or more key rotation alias/key rotation ID>",
       .shortText = "This command only applies to rotation keys. It rotates the keypair for the "
                    "provided key rotation. To rotate more than one key rotation, separate the key "
                    "rotation IDs or key rotation names with a comma.",
       .example = "sigil keypair rotate keyrotation1,6109c7ab-c47f-4a3e-a6ea-57203016d725\nsigil "
                  "keypair rotate 6109c7ab-c47f-4a3e-a6ea-57203016d725"},
      ExactArgs(1), [&ctx](rotateOpts& opts, const Args& args) {
        opts.keyRotationIdentifiers = args[0];
        runRotate(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair
