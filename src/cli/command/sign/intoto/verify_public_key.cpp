/*
 * Verifies a signed SBOM with a public key from a local PEM or DER file. The callback copies the
 * positional arguments into the options; runVerifyPublicKey parses the envelope, loads the key,
 * hands it to an EnvelopeSigner and picks the check by key kind.
 */
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/files.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/intoto/envelope.hpp"
#include "cli/command/sign/intoto/intoto.hpp"

namespace keyvera::cli::command::sign::intoto {

namespace {

struct VerifyPublicKeyOptions {
  std::string signedFile;
  std::string hashAlgorithm;
  std::string keyFile;
};

void runVerifyPublicKey(Context& ctx, const VerifyPublicKeyOptions& opts) {
  const std::string content = base::readRegularFile(opts.signedFile);
  std::optional<Envelope> envelope;
  try {
    envelope = deserializeJSON(content);
  } catch (const std::exception& e) {
    // Printed for the user and then rethrown unchanged, so the command still fails with the
    // original error.
    ctx.Out() << "Error deserializing JSON: " << e.what() << "\n";
    throw;
  }
  auto [kind, key] = getPublicKey(opts.keyFile);
  EnvelopeSigner signer(ctx);
  // Must come before either verify call, since both use the key handed over last. The key is
  // moved, so the local one is not to be used afterwards.
  signer.setPublicKey(std::move(key));
  // getPublicKey yields "RSA" or "ECDSA", so the else branch is the ECDSA case.
  if (kind == "RSA") {
    signer.VerifyPayload(envelope, opts.hashAlgorithm);
  } else {
    signer.VerifyPayloadEcdsa2(envelope, opts.hashAlgorithm);
  }
  ctx.Out() << "Successful verification\n";
}

}  // namespace

std::unique_ptr<cmdline::Command> newVerifyPublicKeyCommand(Context& ctx) {
  return NewVerbCommand<VerifyPublicKeyOptions>(
      {.use = "public-key <signed file> <hash algorithm> <public key file>",
       .shortText = "Verify a signed JSON SBOM using hash algorithm and public key present in a "
                    "pem or der file",
       .example = "sigil sign in-toto verify public-key sample.cyclonedx.jsonsigned SHA256 "
                  "public-key.pem"},
      ExactArgs(3), [&ctx](VerifyPublicKeyOptions& opts, const Args& args) {
        opts.signedFile = args.at(0);
        opts.hashAlgorithm = args.at(1);
        opts.keyFile = args.at(2);
        runVerifyPublicKey(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::sign::intoto
