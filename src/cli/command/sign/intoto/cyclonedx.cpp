#include <memory>

#include "cli/command/commands.hpp"
#include "cli/command/sign/intoto/intoto.hpp"

namespace keyvera::cli::command::sign::intoto {

std::unique_ptr<cmdline::Command> signIntotoCycloneDX(Context& ctx) {
  return NewVerbCommand<SignInTotoFlags>(
      {.use = "cyclonedx <sbom file path> <keypair ID/alias>",
       .shortText = "Sign CycloneDX JSON SBOMs Using In-toto functionality",
       .example = "sigil sign in-toto cyclonedx sample.cyclonedx.json "
                  "f1566494-365c-46aa-94f4-48847045d13d\n"
                  "sigil sign in-toto cyclonedx sample.cyclonedx.json my-keypair"},
      ExactArgs(2), [&ctx](const SignInTotoFlags& flags, const Args& args) {
        SignIntotoImplementation(ctx, args.at(0), "cyclonedx", args.at(1), flags);
      });
}

}  // namespace keyvera::cli::command::sign::intoto
