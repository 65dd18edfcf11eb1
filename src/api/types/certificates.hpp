#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/common.hpp"

// Certificates and certificate profiles.
namespace keyvera::api::types {

// One element of a certificate's chain.
struct CertificateChain {
  std::string CertificateChainType;
  std::string Cert;  // DER bytes
  friend bool operator==(const CertificateChain&, const CertificateChain&) = default;
};
template <>
struct Schema<CertificateChain> {
  static constexpr std::string_view name = "CertificateChain";
  static constexpr auto fields =
      std::make_tuple(omitEmpty("cert_type", &CertificateChain::CertificateChainType),
                      omitEmptyBytes("blob", &CertificateChain::Cert));
};

struct Certificate {
  std::string ID;
  std::string Alias;
  std::string Cert;  // DER bytes
  bool AutoRenew = false;
  std::string CertFingerprint;
  std::vector<CertificateChain> Chain;
  std::string Status;
  types::Account Account;
  std::optional<KeypairID> Keypair;
  bool DefaultCert = false;
  TimeStamp CreatedOn;
  std::string CreatedBy;
  TimeStamp ModifiedOn;
  std::string ModifiedBy;
  // Absent and empty differ: a description shows the block for an empty list too.
  std::optional<std::vector<CustomFieldType>> CustomFields;
  friend bool operator==(const Certificate&, const Certificate&) = default;
};
template <>
struct Schema<Certificate> {
  static constexpr std::string_view name = "Certificate";
  static constexpr auto fields = std::make_tuple(
      omitEmpty("id", &Certificate::ID), omitEmpty("alias", &Certificate::Alias),
      omitEmptyBytes("cert", &Certificate::Cert),
      omitEmpty("auto_renewal", &Certificate::AutoRenew),
      omitEmpty("certificate_fingerprint", &Certificate::CertFingerprint),
      omitEmpty("chain", &Certificate::Chain),
      omitEmpty("certificate_status", &Certificate::Status),
      always("account", &Certificate::Account), omitEmpty("keypair", &Certificate::Keypair),
      always("default_cert", &Certificate::DefaultCert),
      always("created_on", &Certificate::CreatedOn),
      omitEmpty("created_by", &Certificate::CreatedBy),
      always("modified_on", &Certificate::ModifiedOn),
      omitEmpty("modified_by", &Certificate::ModifiedBy),
      omitEmpty("custom_fields", &Certificate::CustomFields));
};

struct ImportCertificateRequest {
  std::optional<types::Account> Account;
  std::optional<types::Certificate> Certificate;
  friend bool operator==(const ImportCertificateRequest&,
                         const ImportCertificateRequest&) = default;
};
template <>
struct Schema<ImportCertificateRequest> {
  static constexpr std::string_view name = "ImportCertificateRequest";
  static constexpr auto fields =
      std::make_tuple(omitEmpty("account", &ImportCertificateRequest::Account),
                      omitEmpty("certificate", &ImportCertificateRequest::Certificate));
};

// Received only.
struct CertificateProfileAttribute {
  std::string Key;
  bool Optional = false;
  Any Value;
  bool Enabled = false;
  friend bool operator==(const CertificateProfileAttribute&,
                         const CertificateProfileAttribute&) = default;
};
template <>
struct Schema<CertificateProfileAttribute> {
  static constexpr std::string_view name = "CertificateProfileAttribute";
  static constexpr auto fields =
      std::make_tuple(always("key", &CertificateProfileAttribute::Key),
                      always("optional", &CertificateProfileAttribute::Optional),
                      always("value", &CertificateProfileAttribute::Value),
                      always("enabled", &CertificateProfileAttribute::Enabled));
};

// Received only.
struct CACertificateProfileResponse {
  std::string ID;
  std::string Category;
  std::vector<CertificateProfileAttribute> Body;
  friend bool operator==(const CACertificateProfileResponse&,
                         const CACertificateProfileResponse&) = default;
};
template <>
struct Schema<CACertificateProfileResponse> {
  static constexpr std::string_view name = "CACertificateProfileResponse";
  static constexpr auto fields =
      std::make_tuple(always("id", &CACertificateProfileResponse::ID),
                      always("profile", &CACertificateProfileResponse::Category),
                      always("body", &CACertificateProfileResponse::Body));
};

// Received only.
struct CCCertificateProfileResponse {
  std::string ID;
  std::string CertificateType;
  std::string ValidityYears;
  std::vector<CustomFieldType> CustomFields;
  friend bool operator==(const CCCertificateProfileResponse&,
                         const CCCertificateProfileResponse&) = default;
};
template <>
struct Schema<CCCertificateProfileResponse> {
  static constexpr std::string_view name = "CCCertificateProfileResponse";
  static constexpr auto fields =
      std::make_tuple(always("id", &CCCertificateProfileResponse::ID),
                      always("certificate_type", &CCCertificateProfileResponse::CertificateType),
                      always("cc_validity_years", &CCCertificateProfileResponse::ValidityYears),
                      always("custom_fields", &CCCertificateProfileResponse::CustomFields));
};

struct CertificateProfile {
  std::string ID;
  std::string Name;
  std::optional<types::Account> Account;
  std::string Status;
  std::string AutoRenewal;
  std::optional<types::CACertificateProfileResponse> CACertificateProfileResponse;
  std::optional<types::CCCertificateProfileResponse> CCCertificateProfileResponse;
  friend bool operator==(const CertificateProfile&, const CertificateProfile&) = default;
};
template <>
struct Schema<CertificateProfile> {
  static constexpr std::string_view name = "CertificateProfile";
  // The two profile references are written even when absent (as null).
  static constexpr auto fields = std::make_tuple(
      omitEmpty("id", &CertificateProfile::ID), always("name", &CertificateProfile::Name),
      omitEmpty("account", &CertificateProfile::Account),
      always("status", &CertificateProfile::Status),
      omitEmpty("auto_renewal", &CertificateProfile::AutoRenewal),
      always("ca_certificate_profile", &CertificateProfile::CACertificateProfileResponse),
      always("cc_certificate_profile", &CertificateProfile::CCCertificateProfileResponse));
};

struct GenerateCertificateRequest {
  std::optional<types::CertificateProfile> CertificateProfile;
  std::string Alias;
  bool DefaultCert = false;
  std::optional<bool> AutoRenew;
  std::vector<CustomFieldType> CustomFields;
  friend bool operator==(const GenerateCertificateRequest&,
                         const GenerateCertificateRequest&) = default;
};
template <>
struct Schema<GenerateCertificateRequest> {
  static constexpr std::string_view name = "GenerateCertificateRequest";
  static constexpr auto fields = std::make_tuple(
      omitEmpty("certificate_profile", &GenerateCertificateRequest::CertificateProfile),
      omitEmpty("alias", &GenerateCertificateRequest::Alias),
      omitEmpty("default_cert", &GenerateCertificateRequest::DefaultCert),
      omitEmpty("auto_renew", &GenerateCertificateRequest::AutoRenew),
      omitEmpty("custom_fields", &GenerateCertificateRequest::CustomFields));
};

using ListCertificatesResponse = ListResponse<Certificate>;  // items: the certificates
template <>
inline constexpr std::string_view kListName<Certificate> = "ListCertificatesResponse";

using ListCertificateProfileResponse = ListResponse<CertificateProfile>;
template <>
inline constexpr std::string_view kListName<CertificateProfile> = "ListCertificateProfileResponse";

// The label shown for a certificate profile's auto_renewal value: "ENABLED" is "Yes", "DISABLED"
// is "No", "ALLOW_OVERRIDE" is "Optional", anything else the empty text.
std::string_view AutoRenewalLabel(std::string_view autoRenewal);

}  // namespace keyvera::api::types
