#pragma once

#include <string>
#include <string_view>

namespace keyvera::pkg::crypto {

// The digest without the named hash's DigestInfo prefix when it begins with it; unchanged when it
// is empty, the name is unknown (HashAlgFromName), the hash has no prefix or the digest does not
// begin with it.
std::string RemoveHashPrefix(std::string_view digest, std::string_view hashName);

}  // namespace keyvera::pkg::crypto
