#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/ossl.hpp"

// The XML Signature algorithm identifiers the package signatures use.
namespace keyvera::pkgseal::dsig {

inline constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr const char* kC14nWithComments =
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
inline constexpr const char* kDigestSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr const char* kDigestSha512 = "http://www.w3.org/2001/04/xmlenc#sha512";

enum class KeyKind { kRsa, kEcdsa, kDsa };

struct DigestAlgorithm {
  std::string uri;
  std::string name;  // the key provider's hash name: "SHA256", ...
  const EVP_MD* (*md)();
  std::string rsaSignature;
  std::string ecdsaSignature;
  std::string dsaSignature;  // empty: no DSA identifier exists for this digest
};

// nullopt for an identifier this implementation does not know.
std::optional<DigestAlgorithm> digestByUri(std::string_view uri);

// The signature identifier for a key kind and digest; empty when there is none.
const std::string& signatureUriFor(KeyKind kind, const DigestAlgorithm& digest);

struct SignatureAlgorithm {
  KeyKind kind;
  DigestAlgorithm digest;
};
std::optional<SignatureAlgorithm> signatureByUri(std::string_view uri);

// The digest of `bytes` (raw, not encoded).
std::string digestOf(const DigestAlgorithm& algorithm, std::string_view bytes);

// Incremental digest, for parts read piece by piece.
class Hasher {
 public:
  explicit Hasher(const DigestAlgorithm& algorithm);
  void update(const char* data, std::size_t size);
  std::string finish();

 private:
  base::ossl::MdCtx ctx_;
};

}  // namespace keyvera::pkgseal::dsig
