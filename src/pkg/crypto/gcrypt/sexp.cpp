#include "pkg/crypto/gcrypt/sexp.hpp"

#include <openssl/evp.h>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "pkg/crypto/ossl.hpp"

namespace keyvera::pkg::crypto::gcrypt {

namespace {

// "<length>:<bytes>"
std::string atom(std::string_view bytes) {
  std::string out = std::to_string(bytes.size());
  out += ':';
  out += bytes;
  return out;
}

// "(<name><value>)" with both as atoms.
std::string pair(std::string_view name, std::string_view value) {
  return "(" + atom(name) + atom(value) + ")";
}

std::string stripZeros(std::string_view bytes) {
  while (!bytes.empty() && bytes[0] == '\0') {
    bytes.remove_prefix(1);
  }
  return std::string(bytes);
}

// The curve's name in GnuPG's curve table, or throws for a curve without an S-expression form.
std::string gnupgCurveName(const ecdsa::Curve* curve) {
  if (curve == &ecdsa::P256()) {
    return "NIST P-256";
  }
  if (curve == &ecdsa::P384()) {
    return "NIST P-384";
  }
  if (curve == &ecdsa::BrainpoolP256r1()) {
    return "brainpoolP256r1";
  }
  if (curve == &ecdsa::BrainpoolP384r1()) {
    return "brainpoolP384r1";
  }
  if (curve == &ecdsa::BrainpoolP512r1()) {
    return "brainpoolP512r1";
  }
  throw base::Error(
      base::sprintf("unsupported curve: %s", curve == nullptr ? "<nil>" : curve->Name()));
}

std::string ecPoint(const x509::PublicKey& key) {
  return key.curve->Marshal(key.point);
}

std::string sha1(std::string_view bytes) {
  std::string out(20, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                 EVP_sha1(), nullptr) != 1) {
    throw base::Error("keygrip: " + ossl::lastError());
  }
  return out;
}

std::string bignumBytes(const BIGNUM* n) {
  std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// p, a, b, g, n and q hashed as S-expression pairs, as libgcrypt does for ECC keys.
std::string curveGrip(std::string_view p, std::string_view a, std::string_view b,
                      std::string_view g, std::string_view n, std::string_view q) {
  std::string text;
  const std::pair<char, std::string_view> items[] = {{'p', p}, {'a', a}, {'b', b},
                                                     {'g', g}, {'n', n}, {'q', q}};
  for (const auto& [name, value] : items) {
    text += pair(std::string_view(&name, 1), value);
  }
  return sha1(text);
}

// Ed25519 as libgcrypt's curve table holds it: a = -1 and b = -(p - d) are hashed by magnitude.
std::string ed25519Grip(std::string_view q) {
  static const std::string p =
      *base::hexDecode("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  static const std::string b =
      *base::hexDecode("2dfc9311d490018c7338bf8688861767ff8ff5b2bebe27548a14b235eca6874a");
  static const std::string g = *base::hexDecode(
      "04216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a"
      "6666666666666666666666666666666666666666666666666666666666666658");
  static const std::string n =
      *base::hexDecode("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  return curveGrip(p, std::string(1, '\x01'), b, g, n, q);
}

}  // namespace

std::string KeySexp(const x509::PublicKey& key) {
  switch (key.kind) {
    case x509::PublicKeyKind::kRSA: {
      // The modulus always carries one zero byte in front, so it reads as positive.
      const std::string n = std::string(1, '\0') + stripZeros(key.N);
      return "(10:public-key(3:rsa" + pair("n", n) + pair("e", stripZeros(key.E)) + "))";
    }
    case x509::PublicKeyKind::kECDSA: {
      const std::string curve = gnupgCurveName(key.curve);
      return "(10:public-key(3:ecc" + pair("curve", curve) + pair("q", ecPoint(key)) + "))";
    }
    case x509::PublicKeyKind::kEd25519:
      // GnuPG writes EdDSA points with the 0x40 prefix of its native form; gpg cannot make an
      // OpenPGP key from a card key whose point lacks it. The keygrip is the same either way.
      return "(10:public-key(3:ecc" + pair("curve", "Ed25519") + pair("flags", "eddsa") +
             pair("q", std::string(1, '\x40') + key.raw) + "))";
    default:
      throw base::Error(base::sprintf("unsupported key type: %s", key.typeName()));
  }
}

std::string Keygrip(const x509::PublicKey& key) {
  switch (key.kind) {
    case x509::PublicKeyKind::kRSA:
      return sha1(std::string(1, '\0') + stripZeros(key.N));
    case x509::PublicKeyKind::kECDSA: {
      gnupgCurveName(key.curve);
      ossl::EcGroup group = key.curve->NewGroup();
      ossl::Bignum p(BN_new()), a(BN_new()), b(BN_new());
      if (!group || !p || !a || !b ||
          EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr) != 1) {
        throw base::Error("keygrip: " + ossl::lastError());
      }
      const ecdsa::CurveParams& params = key.curve->Params();
      const std::string g = key.curve->Marshal({params.Gx, params.Gy});
      return curveGrip(bignumBytes(p.get()), bignumBytes(a.get()), bignumBytes(b.get()), g,
                       stripZeros(params.N), ecPoint(key));
    }
    case x509::PublicKeyKind::kEd25519:
      return ed25519Grip(key.raw);
    default:
      throw base::Error(base::sprintf("unsupported key type: %s", key.typeName()));
  }
}

}  // namespace keyvera::pkg::crypto::gcrypt
