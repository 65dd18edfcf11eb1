#pragma once

#include <string>
#include <string_view>

#include "pkg/crypto/ecdsa/curves.hpp"

namespace keyvera::pkg::crypto::ecdsa {

// The curve of a name as keypair records give it ("P-256", "secp256r1", "brainpoolP384r1", ...),
// in any letter case; nullptr for every other name.
const Curve* NamedCurveFromCurveName(std::string_view name);

// A DER ECDSA signature (SEQUENCE of r and s; bytes after it ignored) as r || s, each big-endian
// and left-padded to (bitSize + 7) / 8 bytes. Malformed input and a component wider than that
// throw.
std::string DecorateNoneSignature(int bitSize, std::string_view der);

}  // namespace keyvera::pkg::crypto::ecdsa
