#include "api/types/certificates.hpp"

#include "api/types/record_codec.hpp"

namespace keyvera::api::types {

// The JSON walks of this family's records.
KEYVERA_JSON_RECORD(CertificateChain);
KEYVERA_JSON_RECORD(Certificate);
KEYVERA_JSON_RECORD(ImportCertificateRequest);
KEYVERA_JSON_RECORD(CertificateProfileAttribute);
KEYVERA_JSON_RECORD(CACertificateProfileResponse);
KEYVERA_JSON_RECORD(CCCertificateProfileResponse);
KEYVERA_JSON_RECORD(CertificateProfile);
KEYVERA_JSON_RECORD(GenerateCertificateRequest);
KEYVERA_JSON_RECORD(ListCertificatesResponse);
KEYVERA_JSON_RECORD(ListCertificateProfileResponse);

std::string_view AutoRenewalLabel(std::string_view autoRenewal) {
  if (autoRenewal == "ENABLED") {
    return "Yes";
  }
  if (autoRenewal == "DISABLED") {
    return "No";
  }
  if (autoRenewal == "ALLOW_OVERRIDE") {
    return "Optional";
  }
  return "";
}

}  // namespace keyvera::api::types
