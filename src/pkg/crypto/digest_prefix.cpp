#include "pkg/crypto/digest_prefix.hpp"

#include "pkg/crypto/hash.hpp"

namespace keyvera::pkg::crypto {

std::string RemoveHashPrefix(std::string_view digest, std::string_view hashName) {
  const HashAlgorithm* alg = HashAlgFromName(hashName);
  if (digest.empty() || alg == nullptr || alg->DigestInfoPrefix.empty()) {
    return std::string(digest);
  }
  // Only a leading prefix is a DigestInfo header: the same bytes further in belong to the digest.
  if (digest.substr(0, alg->DigestInfoPrefix.size()) != alg->DigestInfoPrefix) {
    return std::string(digest);
  }
  return std::string(digest.substr(alg->DigestInfoPrefix.size()));
}

}  // namespace keyvera::pkg::crypto
