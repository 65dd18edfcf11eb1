#include <memory>

#include "cli/command/commands.hpp"
#include "cli/command/sign/intoto/intoto.hpp"

namespace keyvera::cli::command::sign::intoto {

std::unique_ptr<cmdline::Command> signIntotoSPDX(Context& ctx) {
  return NewVerbCommand<SignInTotoFlags>(
      {.use = "spdx <sbom file path> <keypair ID/alias>",
       .shortText = "Sign SPDX JSON SBOMs Using In-toto functionality",
       .example = "sigil sign in-toto spdx sample.spdx.json "
                  "f1566494-365c-46aa-94f4-48847045d13d\n"
                  "sigil sign in-toto spdx sample.spdx.json my-keypair"},
      ExactArgs(2), [&ctx](const SignInTotoFlags& flags, const Args& args) {
        // ctx is captured by reference and must outlive the command.
        SignIntotoImplementation(ctx, args.at(0), "spdx", args.at(1), flags);
      });
}

}  // namespace keyvera::cli::command::sign::intoto
