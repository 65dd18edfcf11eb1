/*
 * Fetches one certificate by its ID and prints it in full. The command callback copies the
 * positional argument into the options; runDescribe then checks the hash flags, asks the service,
 * adds the fingerprint and passes the result to the certificate formatter.
 */
#include <string>

#include "cli/command/certificate/certificate.hpp"
#include "cli/command/certificate/formatter.hpp"
#include "cli/command/commands.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::certificate {

namespace {

struct DescribeOptions : certListOpts {
  std::string certificateID;
  void Bind(cmdline::FlagSet& flags) { BindHashFlags(flags); }
};

void runDescribe(Context& ctx, const DescribeOptions& opts) {
  // Checked ahead of the request, so a mistyped hash flag fails without a call to the service.
  validateCertListFlags(opts);
  api::types::Certificate certificate =
      ctx.Client()->GetCertificate(client::Context::Background(), opts.certificateID);
  // Has to come before the rendering, which reads the fingerprint out of the certificate itself.
  mapCertFingerprintFromCert(opts, certificate);
  writeCertificates(ctx.Out(), kCertificateDescribeFormat, {certificate});
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx) {
  return NewVerbCommand<DescribeOptions>({.use = "describe CERTIFICATE-ID",
                                          .aliases = {"desc"},
                                          .shortText = "Describe a certificate"},
                                         ExactArgs(1),
                                         [&ctx](DescribeOptions& opts, const Args& args) {
                                           opts.certificateID = args[0];
                                           runDescribe(ctx, opts);
                                         });
}

}  // namespace keyvera::cli::command::certificate
