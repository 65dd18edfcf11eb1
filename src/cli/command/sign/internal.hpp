#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// Helpers the files of the sign group share.
namespace keyvera::cli::command::sign {

// A JSON value in Go's default text form (%v), as the messages show configuration values.
std::string goText(const nlohmann::json& value);
// A list of texts as Go prints a slice: "[a b c]".
std::string goList(const std::vector<std::string>& items);
// The member `key` of the object `object` (named `what` in errors), which must be present and not
// null.
const nlohmann::json& configMember(const nlohmann::json& object, std::string_view key,
                                   std::string_view what);
// The tool's entry, which must be an object.
const nlohmann::json& toolEntry(const nlohmann::json& config, const std::string& tool);

}  // namespace keyvera::cli::command::sign
