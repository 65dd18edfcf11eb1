#include "pkg/crypto/ecdsa/signature.hpp"

#include <map>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "pkg/crypto/asn1/der.hpp"

namespace keyvera::pkg::crypto::ecdsa {

namespace {

const std::map<std::string, const Curve*, std::less<>>& curveNames() {
  static const std::map<std::string, const Curve*, std::less<>> names = {
      {"P192", &P192()},
      {"P-192", &P192()},
      {"SECP192R1", &P192()},
      {"PRIME192V1", &P192()},
      {"P224", &P224()},
      {"P-224", &P224()},
      {"P256", &P256()},
      {"P-256", &P256()},
      {"SECP256R1", &P256()},
      {"PRIME256V1", &P256()},
      {"P384", &P384()},
      {"P-384", &P384()},
      {"SECP384R1", &P384()},
      {"P521", &P521()},
      {"P-521", &P521()},
      {"SECP521R1", &P521()},
      {"P256R1", &BrainpoolP256r1()},
      {"BRAINPOOLP256R1", &BrainpoolP256r1()},
      {"P384R1", &BrainpoolP384r1()},
      {"BRAINPOOLP384R1", &BrainpoolP384r1()},
      {"P512R1", &BrainpoolP512r1()},
      {"BRAINPOOLP512R1", &BrainpoolP512r1()},
      {"P256T1", &BrainpoolP256t1()},
      {"BRAINPOOLP256T1", &BrainpoolP256t1()},
      {"P384T1", &BrainpoolP384t1()},
      {"BRAINPOOLP384T1", &BrainpoolP384t1()},
      {"P512T1", &BrainpoolP512t1()},
      {"BRAINPOOLP512T1", &BrainpoolP512t1()},
  };
  return names;
}

// A non-negative INTEGER's magnitude without leading zero bytes.
std::string_view magnitude(asn1::Reader& reader) {
  std::string_view bytes = reader.bigInteger();
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80) != 0) {
    throw base::Error("ecdsa: negative signature component");
  }
  while (!bytes.empty() && bytes[0] == '\0') {
    bytes.remove_prefix(1);
  }
  return bytes;
}

}  // namespace

const Curve* NamedCurveFromCurveName(std::string_view name) {
  const auto& names = curveNames();
  auto it = names.find(base::toUpper(name));
  return it == names.end() ? nullptr : it->second;
}

std::string DecorateNoneSignature(int bitSize, std::string_view der) {
  std::string_view data = der;
  asn1::Reader sequence = asn1::Reader(data).sequence();
  const std::string_view r = magnitude(sequence);
  const std::string_view s = magnitude(sequence);
  const std::size_t width = static_cast<std::size_t>((bitSize + 7) / 8);
  if (r.size() > width || s.size() > width) {
    throw base::Error(base::sprintf("ecdsa: signature component longer than %d bytes", width));
  }
  std::string out(2 * width, '\0');
  out.replace(width - r.size(), r.size(), r);
  out.replace(2 * width - s.size(), s.size(), s);
  return out;
}

}  // namespace keyvera::pkg::crypto::ecdsa
