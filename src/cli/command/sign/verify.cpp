#include <memory>

#include "cli/args.hpp"
#include "cli/command/sign/sign.hpp"

namespace keyvera::cli::command::sign {

std::unique_ptr<cmdline::Command> newVerifyCommand(Context& ctx) {
  auto opts = std::make_shared<SignatureOpts>();
  auto cmd = std::make_unique<cmdline::Command>("verify");
  cmd->Short = "verify signature";
  cmd->Example =
      "sigil sign verify --fingerprint {{cert_fingerprint}} -i <path to the file or folder>";
  cmd->Args = RequiresMaxArgs(1);
  auto& f = cmd->Flags();
  f.StringVarP(&opts->CertSha1, "fingerprint", "f", "",
               "Fingerprint of the certificate to be used for verification(wil be applied based on "
               "the options available for the tool used)");
  f.StringVarP(&opts->Input, "input", "i", "",
               "Input File or Folder, all files inside a folder will be verified");
  f.StringVarP(&opts->Tool, "tool", "t", "",
               "Tool to be used for signing files (leave it blank for signing to happen based on "
               "file extension)");
  f.BoolVarP(&opts->VerboseLogging, "verbose", "v", false, "Verbose logging for signing");
  f.BoolVarP(&opts->quiet, "quiet", "q", false, "Limited logging.");
  cmd->Run = [&ctx, opts](cmdline::Command&, const Args&) {
    SignatureOpts run = *opts;
    run.VerboseLogging = true;
    executeSignCommandWithArgs(kVerifyCommand, ctx, run);
  };
  return cmd;
}

}  // namespace keyvera::cli::command::sign
