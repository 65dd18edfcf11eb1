/*
 * Adds a certificate to a keypair that already exists, using the same certificate options as the
 * generate group. The handler stores the keypair ID from the command line, the options are mapped
 * to a request, and the ID of the created certificate is printed. Any error is thrown before that
 * output.
 */
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct generateCertCmdOpts {
  std::string KeypairID;
  generateCertOpts Cert;

  void Bind(cmdline::FlagSet& flags) {
    Cert.Bind(flags);
    // This command has no `generate-cert` option, so the flag is set by hand. Without it
    // generateCertificateBindings would return none, and mapToGenerateCertRequest dereferences
    // that result without testing it.
    Cert.GenerateCert = true;
  }
};

api::types::GenerateCertificateRequest mapToGenerateCertRequest(const generateCertOpts& opts) {
  if (base::trimSpace(opts.CertAlias).empty()) {
    throw base::Error("supply a valid value for cert alias");
  }
  // The certificate alias is given, so no keypair alias is needed in its place.
  return *generateCertificateBindings(opts, "");
}

void runGenerateCert(Context& ctx, const generateCertCmdOpts& opts) {
  const api::types::GenerateCertificateRequest request = mapToGenerateCertRequest(opts.Cert);
  const api::types::Certificate created =
      ctx.Client()->GenerateCertificate(client::Context::Background(), opts.KeypairID, request);
  ctx.Out() << created.ID << '\n';
}

}  // namespace

std::unique_ptr<cmdline::Command> newGenerateCertCommand(Context& ctx) {
  return NewVerbCommand<generateCertCmdOpts>(
      {.use = "generate-cert <keypair ID>",
       .aliases = {"gen-cert"},
       .shortText = "Generate a certificate for an existing keypair."},
      ExactArgs(1), [&ctx](generateCertCmdOpts& opts, const Args& args) {
        opts.KeypairID = args[0];
        runGenerateCert(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair
