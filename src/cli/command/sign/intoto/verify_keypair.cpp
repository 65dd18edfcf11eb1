/*
 * Verifies a signed SBOM with a keypair that is looked up through the client. The command's
 * callback moves its three positional arguments into the options, and runVerifyKeypair then reads
 * the file, parses the envelope, fetches the keypair and checks the signature. Failures travel as
 * exceptions, so the success message depends on every earlier step returning normally.
 */
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/files.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/intoto/envelope.hpp"
#include "cli/command/sign/intoto/intoto.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::sign::intoto {

namespace {

struct VerifyKeypairOptions {
  std::string signedFile;
  std::string hashAlgorithm;
  std::string keypairId;
};

void runVerifyKeypair(Context& ctx, const VerifyKeypairOptions& opts) {
  std::string content;
  try {
    content = base::readRegularFile(opts.signedFile);
  } catch (...) {
    throw base::Error("could not read the signed JSON", std::current_exception());
  }
  // Stays empty for a file that holds JSON null; that case is passed on to
  // verifySignatureWithKeypair rather than decided here.
  std::optional<Envelope> envelope;
  try {
    envelope = deserializeJSON(content);
  } catch (...) {
    throw base::Error("error deserializing JSON", std::current_exception());
  }
  // Fetched after the file is read and parsed, so an unreadable or malformed file fails without a
  // request to the service.
  const api::types::Keypair keypair =
      ctx.Client()->GetKeypair(client::Context::Background(), opts.keypairId);
  verifySignatureWithKeypair(ctx, keypair, envelope, opts.hashAlgorithm);
  ctx.Out() << "Successful verification";
}

}  // namespace

std::unique_ptr<cmdline::Command> newVerifyKeypairCommand(Context& ctx) {
  return NewVerbCommand<VerifyKeypairOptions>(
      {.use = "keypair <signed file> <hash algorithm> <keypair ID/alias>",
       .shortText = "Verify a signed JSON SBOM using hash algorithm and Keypair ID/alias",
       .example = "sigil sign in-toto verify keypair sample.cyclonedx.jsonsigned SHA256 "
                  "fcfecdeb-4412-4796-962a-1c135948a15f\n"
                  "sigil sign in-toto verify keypair sample.cyclonedx.jsonsigned SHA256 "
                  "my-keypair"},
      ExactArgs(3), [&ctx](VerifyKeypairOptions& opts, const Args& args) {
        opts.signedFile = args.at(0);
        opts.hashAlgorithm = args.at(1);
        opts.keypairId = args.at(2);
        runVerifyKeypair(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::sign::intoto
