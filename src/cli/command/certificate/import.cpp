/*
 * Reads a certificate file, reduces it to one DER certificate and registers it with the service
 * under a keypair. runImport chains the steps: read, unwrap PEM if present, check the DER, send,
 * then print the new ID. Errors up to and including the service call come out under one common
 * message with the cause attached.
 */
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"
#include "cli/command/certificate/certificate.hpp"
#include "cli/command/certificate/download.hpp"
#include "cli/command/certificate/formatter.hpp"
#include "cli/command/commands.hpp"
#include "client/context.hpp"
#include "pkg/crypto/pem.hpp"

namespace keyvera::cli::command::certificate {

namespace {

struct importOpts {
  std::string alias;
  std::string file;
  std::string keypairID;
  bool der = false;
  // Matches the flag's default, so an import replaces the keypair's default certificate unless the
  // flag is set to false.
  bool setAsDefault = true;

  void Bind(cmdline::FlagSet& flags) {
    flags.BoolVar(&der, "der", false, "DER format (default PEM)");
    flags.BoolVar(&setAsDefault, "set-as-default", true, "Set as default cert for the keypair");
  }
};

// The first PEM block with content, whatever its type; else the file as it is (a DER file holds
// no PEM block, so it imports without --der as well).
std::string certificateBytes(const std::string& content, bool der) {
  // With --der the content isn't searched for PEM at all, so a PEM file fails the DER check.
  if (der) {
    return content;
  }
  std::string_view rest = content;
  // Only this first block is used: from a file with three certificates just the first is imported.
  // A block of another kind, such as a key, is refused later by parseCertificateDER.
  const std::optional<pkg::crypto::PemBlock> block = pkg::crypto::DecodePEM(rest);
  if (block && !block->Bytes.empty()) {
    return block->Bytes;
  }
  return content;
}

void runImport(Context& ctx, const importOpts& opts) {
  api::types::Certificate imported;
  try {
    const std::string der =
        parseCertificateDER(certificateBytes(base::readRegularFile(opts.file), opts.der));
    imported = ctx.Client()->ImportCertificate(client::Context::Background(), opts.keypairID, der,
                                               opts.alias, opts.setAsDefault);
  } catch (...) {
    // Covers an unreadable file, a malformed certificate and a refused request alike; the current
    // exception is passed on as the cause.
    throw base::Error("failed to import given certificate", std::current_exception());
  }
  // Outside the try block, since the import has succeeded by now and an output error must not be
  // reported as a failed import.
  writeCertificates(ctx.Out(), kCertificateImportFormat, {imported});
}

}  // namespace

std::unique_ptr<cmdline::Command> newImportCommand(Context& ctx) {
  return NewVerbCommand<importOpts>({.use = "import KEYPAIR-ID CERT-ALIAS CERT-FILE",
                                     .shortText = "Import a Certificate against a keypair"},
                                    ExactArgs(3), [&ctx](importOpts& opts, const Args& args) {
                                      opts.keypairID = args[0];
                                      opts.alias = args[1];
                                      opts.file = args[2];
                                      runImport(ctx, opts);
                                    });
}

}  // namespace keyvera::cli::command::certificate
