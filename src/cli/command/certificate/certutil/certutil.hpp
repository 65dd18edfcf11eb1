#pragma once

#include <string>
#include <vector>

#include "api/types/common.hpp"

// Text shared by the certificate and certificate-profile descriptions.
namespace keyvera::cli::command::certificate::certutil {

// A line feed and "custom_fields:", then CR LF, metadata id, tab and value per field; " None"
// for an empty list.
std::string GetCustomFieldsStr(const std::vector<api::types::CustomFieldType>& fields);

}  // namespace keyvera::cli::command::certificate::certutil
