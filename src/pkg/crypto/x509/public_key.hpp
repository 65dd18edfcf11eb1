#pragma once

#include <string>
#include <string_view>

#include "pkg/crypto/ecdsa/curves.hpp"

// PKIX (SubjectPublicKeyInfo) public keys.
namespace keyvera::pkg::crypto::x509 {

enum class PublicKeyKind { kRSA, kDSA, kECDSA, kEd25519 };

struct PublicKey {
  PublicKeyKind kind = PublicKeyKind::kRSA;
  // RSA: modulus and exponent, big-endian without leading zero bytes.
  std::string N, E;
  // ECDSA: the curve (from the curve table) and the point.
  const ecdsa::Curve* curve = nullptr;
  ecdsa::Point point;
  // Ed25519: the 32-byte key.
  std::string raw;

  // The name of the key's type as errors print it ("*rsa.PublicKey", "ed25519.PublicKey", ...).
  std::string typeName() const;
};

// Parses a DER SubjectPublicKeyInfo holding an RSA, DSA, ECDSA or Ed25519 key. EC keys on curves
// the plain parser lacks (P-192, Brainpool) are read through the curve table.
PublicKey ParsePKIXPublicKey(std::string_view der);

// The public-key algorithm number of an OID: 1 RSA, 2 DSA, 3 ECDSA, 4 Ed25519, 0 any other.
int getPublicKeyAlgorithmFromOID(const asn1::ObjectIdentifier& oid);

}  // namespace keyvera::pkg::crypto::x509
