/*
 * Binds the certificate options of keypair commands to flags and turns the parsed values into a
 * certificate request. Binding comes first, as the request is built from the fields the flags
 * fill.
 */
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/keypair/keypair.hpp"

namespace keyvera::cli::command::keypair {

namespace types = api::types;

void generateCertOpts::Bind(cmdline::FlagSet& flags) {
  flags.StringVar(&CertProfileID, "cert-profile-id", "",
                  "Specify the certificate profile ID to use for certificate generation");
  flags.BoolVar(&DefaultCert, "set-as-default-cert", true,
                "Set as default certificate for keypair");
  flags.StringVar(&CertAlias, "cert-alias", "", "Specify an alias for this certificate");
  flags.StringToStringVar(
      &CustomFields, "custom-fields", {},
      "For Certhold orders, add the specified custom fields to the certificate");
  flags.StringVar(&AutoRenew, "auto-renew", "", "Auto-renew this certificate");
}

// Returns no request when certificate generation is off, in which case the other options are not
// checked. Otherwise a blank profile ID or an unknown auto-renew value throws.
std::optional<types::GenerateCertificateRequest> generateCertificateBindings(
    const generateCertOpts& opts, const std::string& keypairAlias) {
  if (!opts.GenerateCert) {
    return std::nullopt;
  }
  if (base::trimSpace(opts.CertProfileID).empty()) {
    throw base::Error("cert-profile-id required for cert generation");
  }
  types::GenerateCertificateRequest request;
  types::CertificateProfile profile;
  profile.ID = opts.CertProfileID;
  request.CertificateProfile = profile;
  // Trimming only decides whether the alias is blank: "  " falls back to the keypair's alias,
  // while " x " is kept with its spaces.
  request.Alias = base::trimSpace(opts.CertAlias).empty() ? keypairAlias : opts.CertAlias;
  request.DefaultCert = opts.DefaultCert;
  for (const auto& [key, value] : opts.CustomFields) {
    request.CustomFields.push_back({key, value});
  }
  // Auto-renew has three outcomes: " True " sets true, blank text leaves the request's member
  // untouched, and "yes" throws. That is why the flag is text and not a boolean.
  const std::string autoRenew = base::toLower(base::trimSpace(opts.AutoRenew));
  if (autoRenew == "true" || autoRenew == "false") {
    request.AutoRenew = autoRenew == "true";
  } else if (!autoRenew.empty()) {
    throw base::Error("Invalid value provided for Auto-renew(valid values are true/false)");
  }
  return request;
}

}  // namespace keyvera::cli::command::keypair
