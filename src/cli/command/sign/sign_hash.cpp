/*
 * Signs a digest through the service and delivers the signature on standard output or in a file.
 * The digest is computed from a file or given as Base64, and the keypair comes from the positional
 * argument. Options are checked first, then the service is called, and the output file is opened
 * only once a non-empty signature is in hand, so a failed signing never touches it. Each stage
 * wraps its failure in its own message and keeps the original exception as the cause.
 */
#include <memory>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/args.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/digest.hpp"
#include "cli/command/sign/sign.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::sign {

namespace {

struct hashSignOpts {
  // Filled by the command handler from the positional argument, so Bind has no flag for it.
  std::string KeypairID;
  std::string File;
  std::string Hash;
  std::string HashAlg;
  std::string SigAlg;
  std::string SignatureFile;
  bool Binary = false;
  bool NoDecorateSignature = false;

  void Bind(cmdline::FlagSet& f) {
    f.StringVar(&File, "file", "", "File path.");
    f.StringVar(&Hash, "hash", "", "Base64 Hash.");
    f.StringVar(&HashAlg, "hash-algorithm", "SHA-256", "Hash algorithm.");
    f.StringVar(&SigAlg, "signature-algorithm", "SHA256withRSA", "Signature algorithm.");
    f.StringVar(&SignatureFile, "signature-file", "", "Signature File path.");
    f.BoolVar(&Binary, "binary", false, "Signature in binary (default is Base64)");
    f.BoolVar(&NoDecorateSignature, "non-decorate-signature", false,
              "Skip ASN1 decoration for ECDSA signatures");
  }
};

void runHashSign(Context& ctx, const hashSignOpts& opts) {
  const std::string keypairId = keypairIdArgument(opts.KeypairID);
  const std::string digest =
      digestFromOptions(opts.File, opts.Hash, opts.HashAlg, "supply either file or base64-hash");
  // Trimmed before the check, so a value of blanks counts as missing.
  const std::string sigAlg(base::trimSpace(opts.SigAlg));
  if (sigAlg.empty()) {
    throw base::Error("supply a valid signature-algorithm");
  }
  api::types::SignatureParams params;
  params.NonDecorateSignature = opts.NoDecorateSignature;
  api::types::SignResponse response;
  try {
    response = ctx.Client()->SignWithParam(client::Context::Background(), keypairId, sigAlg, digest,
                                           api::types::Any(params));
  } catch (...) {
    throw base::Error("failed to sign hash", std::current_exception());
  }
  if (response.Signature.empty()) {
    throw base::Error("unexpected empty signature returned");
  }
  // The response holds raw signature bytes; without --binary they are turned into Base64 text.
  const std::string output =
      opts.Binary ? response.Signature : base::base64Encode(response.Signature);
  const std::string signatureFile(base::trimSpace(opts.SignatureFile));
  if (signatureFile.empty()) {
    // No line break is added, so binary output holds exactly the signature's bytes.
    ctx.Out() << output;
    return;
  }
  // Held by pointer so that opening and writing can each have their own try block and message.
  std::unique_ptr<base::ReplacingFile> file;
  try {
    file = std::make_unique<base::ReplacingFile>(signatureFile, 0666);
  } catch (...) {
    throw base::Error("failed to open signature-file for writing", std::current_exception());
  }
  try {
    file->write(output);
    file->commit();
  } catch (...) {
    throw base::Error("failed to write to signature-file", std::current_exception());
  }
}

}  // namespace

std::unique_ptr<cmdline::Command> newHashSignCommand(Context& ctx) {
  return NewVerbCommand<hashSignOpts>(
      {.use = "sign-hash KEYPAIR-ID",
       .shortText = "Hash signing.",
       .example = "sigil sign sign-hash --file data.txt --hash-algorithm SHA-256 "
                  "--signature-algorithm SHA256withRSA 4bb6ecdd-71c7-4cdf-803e-c7d6bab5a1a4"},
      ExactArgs(1), [&ctx](hashSignOpts& opts, const Args& args) {
        // ExactArgs(1) has already ensured that this element exists.
        opts.KeypairID = args.at(0);
        runHashSign(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::sign
