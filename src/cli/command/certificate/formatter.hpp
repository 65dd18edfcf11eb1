/*
 * Declares the row type, the output formats and the write functions shared by the certificate
 * commands. A command picks one of the format strings and passes it with its certificates to
 * writeCertificates, which wraps each certificate in a certificateContext. The placeholders in the
 * formats are the names registered in that row's accessor table.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "cli/command/formatter/row.hpp"

// The certificate rows that `certificate ls`, `describe` and `import` show.
namespace keyvera::cli::command::certificate {

// The tabs between the placeholders separate the columns, in the order in which they are shown.
inline constexpr std::string_view kCertificateListFormat =
    "table "
    "{{.ID}}\t{{.Alias}}\t{{.CertificateFingerprint}}\t{{.CertificateStatus}}\t{{.KeypairID}}\t{{."
    "GetAutoRenewal}}";

// Line breaks are written as a backslash and an n, two characters, not as line feeds. CustomFields
// follows DefaultCert with no separator because its text is either empty or starts with its own
// line feed.
inline constexpr std::string_view kCertificateDescribeFormat =
    "certificate_id: {{.ID}}\\nalias: {{.Alias}}\\ncertificate: "
    "{{.Certificate}}\\ncertificate_fingerprint: {{.CertificateFingerprint}}\\nstatus: "
    "{{.CertificateStatus}}\\nkeypair_id: {{.KeypairID}}\\nAuto-renew: "
    "{{.GetAutoRenewal}}\\naccount_id: {{.AccountID}}\\ndefault_certificate: "
    "{{.DefaultCert}}{{.CustomFields}}";

// Prints the bare ID of the imported certificate, which is easy to use in scripts.
inline constexpr std::string_view kCertificateImportFormat = "{{.ID}}";

formatter::SubHeaderContext certificateHeaders();

// One certificate.
class certificateContext : public formatter::RowContext<certificateContext> {
 public:
  // The certificate is read, not copied: it must outlive the row.
  certificateContext(bool trunc, const api::types::Certificate& certificate)
      : trunc_(trunc), certificate_(certificate) {}

  const std::string& ID() const { return certificate_.ID; }
  const std::string& Alias() const { return certificate_.Alias; }
  std::string Certificate() const;
  const std::string& CertificateFingerprint() const { return certificate_.CertFingerprint; }
  const std::string& CertificateStatus() const { return certificate_.Status; }
  // A certificate without a keypair gives an empty text instead of dereferencing nothing.
  std::string KeypairID() const { return certificate_.Keypair ? certificate_.Keypair->ID : ""; }
  std::string AccountID() const { return certificate_.Account.ID; }
  std::string DefaultCert() const { return certificate_.DefaultCert ? "TRUE" : "FALSE"; }
  bool GetAutoRenewal() const { return certificate_.AutoRenew; }
  std::string CustomFields() const;

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  // A reference, so a row must not be built from a temporary and kept.
  const api::types::Certificate& certificate_;
};

// Renders the certificates in `format` on `out`, under the certificate titles for a table.
void writeCertificates(std::ostream& out, std::string_view format,
                       const formatter::ItemFeeder<api::types::Certificate>& certificates);
// Lets a caller with its certificates at hand pass a vector or a braced list. The feeder is used
// up within the call, so a temporary vector lives long enough.
inline void writeCertificates(std::ostream& out, std::string_view format,
                              const std::vector<api::types::Certificate>& certificates) {
  writeCertificates(out, format, formatter::FeedAll(certificates));
}

}  // namespace keyvera::cli::command::certificate
