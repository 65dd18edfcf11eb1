#pragma once

#include <string>
#include <string_view>

namespace keyvera::cli::command::sign {

// The KEYPAIR-ID argument without surrounding white space; "supply a valid KEYPAIR-ID" when empty.
std::string keypairIdArgument(const std::string& argument);

// The digest to sign or verify: the file hashed with the named algorithm (NONE passes the bytes
// through) when a file is given, else the base64 hash; `noHashText` when neither is given.
std::string digestFromOptions(const std::string& fileOption, const std::string& hashOption,
                              const std::string& hashAlgOption, std::string_view noHashText);

// The cause of a base64 text that does not decode, worded as Go's decoder words it.
std::string base64Fault(std::string_view text);

}  // namespace keyvera::cli::command::sign
