#include "pkgseal/dsig/algorithms.hpp"

#include <array>

#include "base/error.hpp"

namespace keyvera::pkgseal::dsig {

namespace {

const std::array<DigestAlgorithm, 5>& digests() {
  static const std::array<DigestAlgorithm, 5> table = {{
      {"http://www.w3.org/2000/09/xmldsig#sha1", "SHA1", EVP_sha1,
       "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
       "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1",
       "http://www.w3.org/2000/09/xmldsig#dsa-sha1"},
      {"http://www.w3.org/2001/04/xmldsig-more#sha224", "SHA224", EVP_sha224,
       "http://www.w3.org/2001/04/xmldsig-more#rsa-sha224",
       "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha224", ""},
      {kDigestSha256, "SHA256", EVP_sha256, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
       "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256",
       "http://www.w3.org/2009/xmldsig11#dsa-sha256"},
      {"http://www.w3.org/2001/04/xmldsig-more#sha384", "SHA384", EVP_sha384,
       "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384",
       "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", ""},
      {kDigestSha512, "SHA512", EVP_sha512, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
       "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", ""},
  }};
  return table;
}

}  // namespace

std::optional<DigestAlgorithm> digestByUri(std::string_view uri) {
  for (const auto& d : digests()) {
    if (d.uri == uri) {
      return d;
    }
  }
  return std::nullopt;
}

std::optional<SignatureAlgorithm> signatureByUri(std::string_view uri) {
  for (const auto& d : digests()) {
    if (d.rsaSignature == uri) {
      return SignatureAlgorithm{KeyKind::kRsa, d};
    }
    if (d.ecdsaSignature == uri) {
      return SignatureAlgorithm{KeyKind::kEcdsa, d};
    }
    if (!d.dsaSignature.empty() && d.dsaSignature == uri) {
      return SignatureAlgorithm{KeyKind::kDsa, d};
    }
  }
  return std::nullopt;
}

const std::string& signatureUriFor(KeyKind kind, const DigestAlgorithm& digest) {
  switch (kind) {
    case KeyKind::kRsa:
      return digest.rsaSignature;
    case KeyKind::kEcdsa:
      return digest.ecdsaSignature;
    case KeyKind::kDsa:
      break;
  }
  return digest.dsaSignature;
}

std::string digestOf(const DigestAlgorithm& algorithm, std::string_view bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes.data(), bytes.size());
  return hasher.finish();
}

Hasher::Hasher(const DigestAlgorithm& algorithm) : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), algorithm.md(), nullptr) != 1) {
    throw base::Error("cannot start a digest");
  }
}

void Hasher::update(const char* data, std::size_t size) {
  if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
    throw base::Error("cannot compute a digest");
  }
}

std::string Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out, &length) != 1) {
    throw base::Error("cannot compute a digest");
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace keyvera::pkgseal::dsig
