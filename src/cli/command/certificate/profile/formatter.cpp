/*
 * Turns certificate profiles into table rows or template text. A profile carries a CC or a CA
 * response, and the getters pick their value from whichever is set, giving an empty text when
 * neither is. CA validity is looked up by key among generic body attributes, while CC validity
 * comes from a plain field. writeProfiles feeds one row per profile to the formatter, which
 * reaches the getters through the accessor table.
 */
#include <string>

#include "base/floats.hpp"
#include "cli/command/certificate/certutil/certutil.hpp"
#include "cli/command/certificate/profile/profile.hpp"
#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::certificate::profile {

namespace types = api::types;

namespace {

// A generic value in its default text form: a string unchanged, a number as the shortest float
// text (365 reads "365", 1.5 "1.5").
std::string defaultText(const types::Json& value) {
  // Tested apart from the rest because dump would put the string in quotes.
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number()) {
    // Goes through double, so whole numbers beyond 2^53 may lose their last digits.
    return base::formatFloat(value.get<double>(), 'g', -1);
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "true" : "false";
  }
  if (value.is_null()) {
    return "<nil>";
  }
  // Only arrays and objects get this far; they are shown as JSON text.
  return value.dump();
}

}  // namespace

// The keys are accessor names. Validity and custom fields have no title, as only the describe
// format shows them.
formatter::SubHeaderContext certificateProfileHeaders() {
  return {{"GetID", "ID"},           {"GetName", "CERTIFICATE PROFILE ALIAS"},
          {"GetProfile", "PROFILE"}, {"GetCategory", "CATEGORY"},
          {"GetStatus", "STATUS"},   {"GetAutoRenewal", "AUTO-RENEW"}};
}

std::string certificateProfileContext::GetProfile() const {
  if (profile_.CCCertificateProfileResponse) {
    return "Certhold (Public trust)";
  }
  if (profile_.CACertificateProfileResponse) {
    return "Rootwell (Private trust)";
  }
  return "";
}

// The two kinds keep this value under different names: Category for CA, CertificateType for CC.
std::string certificateProfileContext::GetCategory() const {
  if (profile_.CACertificateProfileResponse) {
    return profile_.CACertificateProfileResponse->Category;
  }
  if (profile_.CCCertificateProfileResponse) {
    return profile_.CCCertificateProfileResponse->CertificateType;
  }
  return "";
}

std::string certificateProfileContext::GetAutoRenewal() const {
  return std::string(types::AutoRenewalLabel(profile_.AutoRenewal));
}

// Reads the CA response without testing it, so callers must first make sure that it is set. A
// missing key gives an empty text, not an error.
std::string certificateProfileContext::bodyValue(std::string_view key) const {
  for (const types::CertificateProfileAttribute& attribute :
       profile_.CACertificateProfileResponse->Body) {
    if (attribute.Key == key) {
      return defaultText(attribute.Value.value());
    }
  }
  return "";
}

// Forms a pair with GetValidityUnit. A CA profile whose body holds the number 365 gives "365" here
// and its unit from a second attribute; a CC profile gives its ValidityYears.
std::string certificateProfileContext::GetValidityDuration() const {
  if (profile_.CACertificateProfileResponse) {
    return bodyValue("validity.duration_value");
  }
  if (profile_.CCCertificateProfileResponse) {
    return profile_.CCCertificateProfileResponse->ValidityYears;
  }
  return "";
}

std::string certificateProfileContext::GetValidityUnit() const {
  if (profile_.CACertificateProfileResponse) {
    return bodyValue("validity.duration_unit");
  }
  if (profile_.CCCertificateProfileResponse) {
    // CC validity is counted in years, so the unit is fixed and not read from the response.
    return "years";
  }
  return "";
}

std::string certificateProfileContext::GetCustomFields() const {
  // Only CC responses have custom fields here; otherwise the describe output ends after the
  // validity unit.
  if (!profile_.CCCertificateProfileResponse) {
    return "";
  }
  return certutil::GetCustomFieldsStr(profile_.CCCertificateProfileResponse->CustomFields);
}

const formatter::AccessorTable& certificateProfileContext::Table() {
  using C = certificateProfileContext;
  // Built once on first use. A getter missing from this table can't be named in a format string.
  static const formatter::AccessorTable table(
      "*profile.certificateProfileContext",
      {
          formatter::MakeAccessor("GetID", &C::GetID),
          formatter::MakeAccessor("GetName", &C::GetName),
          formatter::MakeAccessor("GetProfile", &C::GetProfile),
          formatter::MakeAccessor("GetCategory", &C::GetCategory),
          formatter::MakeAccessor("GetStatus", &C::GetStatus),
          formatter::MakeAccessor("GetAutoRenewal", &C::GetAutoRenewal),
          formatter::MakeAccessor("GetValidityDuration", &C::GetValidityDuration),
          formatter::MakeAccessor("GetValidityUnit", &C::GetValidityUnit),
          formatter::MakeAccessor("GetCustomFields", &C::GetCustomFields),
          formatter::MarshalJSONAccessor<C>(),
      });
  return table;
}

void writeProfiles(std::ostream& out, std::string_view format,
                   const std::vector<types::CertificateProfile>& profiles) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = std::string(format);
  const formatter::HeaderContext header(certificateProfileHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const types::CertificateProfile& profile : profiles) {
      // The row takes the profile by value, so it works on its own copy.
      callback(certificateProfileContext(ctx.Trunc, profile));
    }
  });
}

}  // namespace keyvera::cli::command::certificate::profile
