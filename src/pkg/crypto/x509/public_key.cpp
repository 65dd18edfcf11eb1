#include "pkg/crypto/x509/public_key.hpp"

#include <optional>

#include "base/error.hpp"
#include "pkg/crypto/asn1/der.hpp"
#include "pkg/crypto/x509/keys.hpp"

namespace keyvera::pkg::crypto::x509 {

namespace {

constexpr const char* kUnsupportedCurve = "x509: unsupported elliptic curve";

const asn1::ObjectIdentifier& dsaOID() {
  static const auto id = asn1::ObjectIdentifier::Parse("1.2.840.10040.4.1");
  return id;
}

std::string stripZeros(std::string_view bytes) {
  while (!bytes.empty() && bytes[0] == '\0') {
    bytes.remove_prefix(1);
  }
  return std::string(bytes);
}

// A positive INTEGER's magnitude.
std::string positive(asn1::Reader& reader) {
  std::string_view bytes = reader.bigInteger();
  if (bytes.empty() || (static_cast<unsigned char>(bytes[0]) & 0x80) != 0) {
    throw base::Error("x509: invalid RSA public key");
  }
  std::string out = stripZeros(bytes);
  if (out.empty()) {
    throw base::Error("x509: invalid RSA public key");
  }
  return out;
}

PublicKey parseRSA(std::string_view bits) {
  asn1::Reader outer(bits);
  asn1::Reader fields = outer.sequence();
  PublicKey key;
  key.kind = PublicKeyKind::kRSA;
  key.N = positive(fields);
  key.E = positive(fields);
  if (!fields.empty() || !outer.empty()) {
    throw base::Error("x509: trailing data after RSA public key");
  }
  if (key.E.size() > 4 || (key.E.size() == 4 && (static_cast<unsigned char>(key.E[0]) & 0x80))) {
    throw base::Error("x509: invalid RSA public key");
  }
  return key;
}

PublicKey parseEC(const asn1::Element* params, std::string_view bits, bool anyTableCurve) {
  if (params == nullptr || !params->is(asn1::kUniversal, asn1::tag::kOID, false)) {
    throw base::Error("x509: failed to parse ECDSA parameters as named curve");
  }
  const ecdsa::Curve* curve = ecdsa::NamedCurveFromOID(asn1::parseOID(*params));
  if (curve == nullptr || (!anyTableCurve && !curve->Standard())) {
    throw base::Error(kUnsupportedCurve);
  }
  auto point = curve->Unmarshal(bits);
  if (!point) {
    throw base::Error("x509: failed to unmarshal elliptic curve point");
  }
  PublicKey key;
  key.kind = PublicKeyKind::kECDSA;
  key.curve = curve;
  key.point = *point;
  return key;
}

// One pass over the SubjectPublicKeyInfo; `anyTableCurve` lets EC keys use every curve of the
// table instead of the plain parser's P-224 to P-521.
PublicKey parsePublicKey(std::string_view der, bool anyTableCurve) {
  std::string_view data = der;
  const asn1::Element spki = asn1::readElement(data);
  if (!data.empty()) {
    throw base::Error("x509: trailing data after ASN.1 of public-key");
  }
  if (!spki.is(asn1::kUniversal, asn1::tag::kSequence, true)) {
    throw base::Error("asn1: structure error: public key info is not a sequence");
  }
  asn1::Reader fields(spki.content);
  asn1::Reader algorithm = fields.sequence();
  const asn1::ObjectIdentifier oid = algorithm.oid();
  std::optional<asn1::Element> params;
  if (!algorithm.empty()) {
    params = algorithm.next();
  }
  const std::string_view bits =
      asn1::parseBitStringBytes(fields.expect(asn1::kUniversal, asn1::tag::kBitString, false));
  switch (getPublicKeyAlgorithmFromOID(oid)) {
    case 1:
      return parseRSA(bits);
    case 2: {
      PublicKey key;
      key.kind = PublicKeyKind::kDSA;
      return key;
    }
    case 3:
      if (params && params->is(asn1::kUniversal, asn1::tag::kOID, false) && !algorithm.empty()) {
        throw base::Error("x509: trailing data after ECDSA parameters");
      }
      return parseEC(params ? &*params : nullptr, bits, anyTableCurve);
    case 4: {
      if (bits.size() != 32) {
        throw base::Error("x509: wrong Ed25519 public key size");
      }
      PublicKey key;
      key.kind = PublicKeyKind::kEd25519;
      key.raw = std::string(bits);
      return key;
    }
    default:
      throw base::Error("x509: unknown public key algorithm");
  }
}

}  // namespace

std::string PublicKey::typeName() const {
  switch (kind) {
    case PublicKeyKind::kRSA:
      return "*rsa.PublicKey";
    case PublicKeyKind::kDSA:
      return "*dsa.PublicKey";
    case PublicKeyKind::kECDSA:
      return "*ecdsa.PublicKey";
    case PublicKeyKind::kEd25519:
      return "ed25519.PublicKey";
  }
  return "unknown";
}

int getPublicKeyAlgorithmFromOID(const asn1::ObjectIdentifier& oid) {
  if (oid == oids::rsaEncryption()) {
    return 1;
  }
  if (oid == dsaOID()) {
    return 2;
  }
  if (oid == oids::ecPublicKey()) {
    return 3;
  }
  if (oid == oids::ed25519()) {
    return 4;
  }
  return 0;
}

PublicKey ParsePKIXPublicKey(std::string_view der) {
  try {
    return parsePublicKey(der, false);
  } catch (const base::Error& e) {
    if (std::string_view(e.what()) != kUnsupportedCurve) {
      throw;
    }
  }
  return parsePublicKey(der, true);
}

}  // namespace keyvera::pkg::crypto::x509
