/*
 * Defines the download command of the certificate group. Its flags write straight into a
 * CertDownloadArgs, the optional positional argument fills in the certificate ID, and DownloadCert
 * does the rest. Checks on the directory, the format and the choice of certificate are left to
 * that function, so this code only gathers input.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/command/certificate/certificate.hpp"
#include "cli/command/certificate/download.hpp"
#include "cli/command/commands.hpp"

namespace keyvera::cli::command::certificate {

namespace {

// The working directory when the tree is built; the running program's folder when that is
// unknown.
std::string defaultOutputPath() {
  // With an error code both filesystem calls report failure through it instead of throwing, so
  // building the command can't fail here. If the link can't be read either, the result is an empty
  // path.
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) {
    return cwd.string();
  }
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// The flags are bound to the fields of args, so args must stay at the same address from Bind until
// the command has run.
struct DownloadOptions {
  CertDownloadArgs args;

  void Bind(cmdline::FlagSet& flags) {
    // The default is computed when the flag is bound, not when the download runs.
    flags.StringVarP(&args.OutputPath, "out", "o", defaultOutputPath(),
                     "Output path where the certificate is to be downloaded");
    flags.StringVar(&args.KeypairAlias, "keypair-alias", "",
                    "Download the Default Certificate for a Keypair Alias");
    // Has a visible effect only together with --chain, since a single certificate has no order to
    // reverse.
    flags.BoolVar(&args.RootCertFirst, "issuer-first", false,
                  "By Default End Entity Cert will be placed first when downloding complete "
                  "chain,setting this option will put the Root CA first");
    flags.StringVar(&args.KeypairID, "keypair-id", "",
                    "Download the Default Certificate for a Keypair ID");
    flags.StringVarP(&args.Name, "name", "n", "",
                     "Name of the certificate file,Default name is the certificate alias");
    // The file holds public certificates only; the password merely wraps them.
    flags.StringVarP(&args.PassIn, "password", "p", "wobrelux",
                     "Password to be used in case of p12 or pfx format");
    flags.StringVarP(&args.Format, "format", "f", "pem",
                     "Allowed formats include pem or der or p12 or pfx[private key will not be "
                     "downloaded]");
    flags.BoolVarP(&args.Chain, "chain", "c", false,
                   "The complete Certificate Chain will be downloaded if this option is set");
  }
};

}  // namespace

std::unique_ptr<cmdline::Command> newDownloadCommand(Context& ctx) {
  return NewVerbCommand<DownloadOptions>(
      {.use = "download CERTIFICATE-ID",
       .aliases = {"save"},
       .shortText = "Command to Download a certificate for the provided certificate id or keypair "
                    "id or keypair alias,downloaded file will not have the private key",
       .longText = "Downloaded Certificate will not have the private key.If there exists a file "
                   "with the same name in the output directory it will get overwritten",
       .example = "sigil certificate download --keypair-alias={{keypair-alias-str}} -c -f=der"},
      RequiresMaxArgs(1), [&ctx](DownloadOptions& opts, const Args& args) {
        // Without the argument CertID stays empty, and DownloadCert falls back to the keypair ID
        // and then the alias. With it, both keypair flags are ignored.
        if (args.size() == 1) {
          opts.args.CertID = args[0];
        }
        // The true asks for the progress messages before and after the file is written.
        DownloadCert(ctx, opts.args, true);
      });
}

}  // namespace keyvera::cli::command::certificate
