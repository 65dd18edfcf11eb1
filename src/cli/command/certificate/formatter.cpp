/*
 * Turns certificates into table rows or template text. writeCertificates sets up a formatter
 * context and feeds it one certificateContext per certificate; the accessor table ties the names
 * used in the format strings to the methods of that row. The titles use the same names, so a
 * renamed accessor must be changed in the table, the titles and the formats together.
 */
#include "cli/command/certificate/formatter.hpp"

#include "base/encoding.hpp"
#include "cli/command/certificate/certutil/certutil.hpp"
#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::certificate {

namespace types = api::types;

// CustomFields has no title here, as it appears only in the describe format.
formatter::SubHeaderContext certificateHeaders() {
  return {{"ID", "ID"},
          {"Alias", "ALIAS"},
          {"Certificate", "CERTIFICATE"},
          {"CertificateFingerprint", "FINGERPRINT"},
          {"CertificateStatus", "STATUS"},
          {"KeypairID", "KEYPAIR"},
          {"AccountID", "ACCOUNT ID"},
          {"DefaultCert", "DEFAULT CERTIFICATE"},
          {"GetAutoRenewal", "AUTO-RENEW"}};
}

// Cert holds raw bytes, so they are encoded to be printable; no PEM header or footer is added.
std::string certificateContext::Certificate() const {
  return base::base64Encode(certificate_.Cert);
}

std::string certificateContext::CustomFields() const {
  // An absent list prints nothing at all, whereas a present but empty one prints "custom_fields:
  // None".
  if (!certificate_.CustomFields) {
    return "";
  }
  return certutil::GetCustomFieldsStr(*certificate_.CustomFields);
}

const formatter::AccessorTable& certificateContext::Table() {
  using C = certificateContext;
  // Built on the first call and shared by all rows afterwards.
  static const formatter::AccessorTable table(
      "*certificate.certificateContext",
      {
          formatter::MakeAccessor("ID", &C::ID),
          formatter::MakeAccessor("Alias", &C::Alias),
          formatter::MakeAccessor("Certificate", &C::Certificate),
          formatter::MakeAccessor("CertificateFingerprint", &C::CertificateFingerprint),
          formatter::MakeAccessor("CertificateStatus", &C::CertificateStatus),
          formatter::MakeAccessor("KeypairID", &C::KeypairID),
          formatter::MakeAccessor("AccountID", &C::AccountID),
          formatter::MakeAccessor("DefaultCert", &C::DefaultCert),
          formatter::MakeAccessor("GetAutoRenewal", &C::GetAutoRenewal),
          formatter::MakeAccessor("CustomFields", &C::CustomFields),
          formatter::MarshalJSONAccessor<C>(),
      });
  return table;
}

void writeCertificates(std::ostream& out, std::string_view format,
                       const formatter::ItemFeeder<types::Certificate>& certificates) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = std::string(format);
  const formatter::HeaderContext header(certificateHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    // The feeder pushes certificates one at a time, so the caller needn't hold them all. The row
    // refers to the certificate and lives only for the duration of this callback.
    certificates([&](const types::Certificate& certificate) {
      callback(certificateContext(ctx.Trunc, certificate));
    });
  });
}

}  // namespace keyvera::cli::command::certificate
