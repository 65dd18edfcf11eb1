/*
 * Builds the custom-field text that closes the describe output of certificates and certificate
 * profiles.
 */
#include "cli/command/certificate/certutil/certutil.hpp"

namespace keyvera::cli::command::certificate::certutil {

std::string GetCustomFieldsStr(const std::vector<api::types::CustomFieldType>& fields) {
  std::string text = "\ncustom_fields:";
  if (fields.empty()) {
    return text + " None";
  }
  for (const api::types::CustomFieldType& field : fields) {
    // The break comes before each field, so none is added after the last one.
    text += "\r\n" + field.MetadataID + "\t" + field.Value;
  }
  return text;
}

}  // namespace keyvera::cli::command::certificate::certutil
