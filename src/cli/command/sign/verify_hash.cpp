#include <memory>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/args.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/digest.hpp"
#include "cli/command/sign/sign.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::sign {

namespace {

struct hashVerifyOpts {
  std::string KeypairID;
  std::string File;
  std::string Hash;
  std::string HashAlg;
  std::string Signature;
  std::string SignatureFile;
  std::string SigAlg;

  void Bind(cmdline::FlagSet& f) {
    f.StringVar(&File, "file", "", "File path.");
    f.StringVar(&Hash, "hash", "", "Base64 Hash.");
    f.StringVar(&HashAlg, "hash-algorithm", "SHA-256", "Hash algorithm.");
    f.StringVar(&SigAlg, "signature-algorithm", "SHA256withRSA", "Signature algorithm.");
    f.StringVar(&SignatureFile, "signature-file", "", "Signature File path.");
    f.StringVar(&Signature, "signature", "", "Base64 Signature.");
  }
};

void runHashVerify(Context& ctx, const hashVerifyOpts& opts) {
  const std::string keypairId = keypairIdArgument(opts.KeypairID);
  const std::string digest =
      digestFromOptions(opts.File, opts.Hash, opts.HashAlg, "supply either file or hash");
  std::string signature;
  const std::string signatureFile(base::trimSpace(opts.SignatureFile));
  if (!signatureFile.empty()) {
    try {
      signature = base::readRegularFile(signatureFile);
    } catch (...) {
      throw base::Error(base::sprintf("failed to read signature-file: %s", signatureFile),
                        std::current_exception());
    }
  } else {
    const std::string text(base::trimSpace(opts.Signature));
    if (text.empty()) {
      throw base::Error("supply either signature-file or signature");
    }
    std::optional<std::string> decoded = base::base64Decode(text);
    if (!decoded) {
      throw base::Error(base::sprintf("failed to decode base64 signature: %s", text),
                        std::make_exception_ptr(base::Error(base64Fault(text))));
    }
    signature = *decoded;
  }
  const std::string sigAlg(base::trimSpace(opts.SigAlg));
  if (sigAlg.empty()) {
    throw base::Error("supply a valid signature-algorithm");
  }
  api::types::VerifyResponse response;
  try {
    response =
        ctx.Client()->Verify(client::Context::Background(), keypairId, digest, signature, sigAlg);
  } catch (...) {
    throw base::Error("error in verifying signature", std::current_exception());
  }
  if (response.Status == "Verification failed") {
    throw base::Error("Verification failed");
  }
  ctx.Out() << response.Status << "\n";
}

}  // namespace

std::unique_ptr<cmdline::Command> newHashVerifyCommand(Context& ctx) {
  return NewVerbCommand<hashVerifyOpts>(
      {.use = "verify-hash base64-hash base64-signature signature-algorithm KEYPAIR-ID",
       .shortText = "Hash signature verification"},
      ExactArgs(1), [&ctx](hashVerifyOpts& opts, const Args& args) {
        opts.KeypairID = args.at(0);
        runHashVerify(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::sign
