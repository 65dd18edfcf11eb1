#pragma once

#include <string>

#include "pkg/crypto/x509/public_key.hpp"

// Public keys in the forms GnuPG's agent expects from a card: canonical S-expressions, and the
// keygrip that GnuPG derives from them.
namespace keyvera::pkg::crypto::gcrypt {

// "(10:public-key(3:rsa(1:n..)(1:e..)))" for RSA, "(10:public-key(3:ecc(5:curve..)(1:q..)))"
// for ECDSA on NIST P-256, P-384 and Brainpool P256r1, P384r1 and P512r1, and the EdDSA form for
// Ed25519 (its point prefixed with 0x40, as GnuPG writes it). Other keys throw "unsupported key
// type: %T", other curves "unsupported curve: %T".
std::string KeySexp(const x509::PublicKey& key);

// The 20-byte keygrip of the key, as GnuPG computes it over KeySexp's form; throws as KeySexp.
std::string Keygrip(const x509::PublicKey& key);

}  // namespace keyvera::pkg::crypto::gcrypt
