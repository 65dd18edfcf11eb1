#include <memory>

#include "cli/args.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/sign.hpp"

namespace keyvera::cli::command::sign {

namespace {

struct VerifyOptions : SignatureOpts {
  void Bind(cmdline::FlagSet& f) {
    f.StringVarP(&CertSha1, "fingerprint", "f", "",
                 "Fingerprint of the certificate to be used for verification(wil be applied based "
                 "on the options available for the tool used)");
    f.StringVarP(&Input, "input", "i", "",
                 "Input File or Folder, all files inside a folder will be verified");
    f.StringVarP(&Tool, "tool", "t", "",
                 "Tool to be used for signing files (leave it blank for signing to happen based on "
                 "file extension)");
    f.BoolVarP(&VerboseLogging, "verbose", "v", false, "Verbose logging for signing");
    f.BoolVarP(&quiet, "quiet", "q", false, "Limited logging.");
  }
};

void runVerify(Context& ctx, SignatureOpts opts) {
  opts.VerboseLogging = true;
  executeSignCommandWithArgs(kVerifyCommand, ctx, opts);
}

}  // namespace

std::unique_ptr<cmdline::Command> newVerifyCommand(Context& ctx) {
  return NewVerbCommand<VerifyOptions>(
      {.use = "verify",
       .shortText = "verify signature",
       .example =
           "sigil sign verify --fingerprint {{cert_fingerprint}} -i <path to the file or folder>"},
      RequiresMaxArgs(1), [&ctx](VerifyOptions& opts, const Args&) { runVerify(ctx, opts); });
}

}  // namespace keyvera::cli::command::sign
