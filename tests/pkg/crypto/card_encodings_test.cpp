// The key and signature encodings of the smart-card daemon: S-expressions and keygrips checked
// by libgcrypt, curve names, r||s signatures, DigestInfo removal and the PKIX fallback parser.
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "fakes/gpg_keys.hpp"
#include "pkg/crypto/asn1/der.hpp"
#include "pkg/crypto/digest_prefix.hpp"
#include "pkg/crypto/ecdsa/signature.hpp"
#include "pkg/crypto/gcrypt/sexp.hpp"
#include "pkg/crypto/x509/public_key.hpp"

namespace keyvera::pkg::crypto {
namespace {

using tests::fakes::makeGpgTestKey;

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(CardEncodings, KeygripsAndSexpsAgreeWithLibgcrypt) {
  for (const char* kind :
       {"rsa2048", "rsa3072", "p256", "p384", "bp256", "bp384", "bp512", "ed25519"}) {
    SCOPED_TRACE(kind);
    const auto key = makeGpgTestKey(kind, "k");
    const x509::PublicKey pub = x509::ParsePKIXPublicKey(key.spkiDer);
    const std::string sexp = gcrypt::KeySexp(pub);
    // libgcrypt reads our S-expression as the same key, and our keygrip is its keygrip.
    EXPECT_EQ(tests::fakes::gcryptKeygripOfSexp(sexp), key.keygrip);
    EXPECT_EQ(base::hexEncodeUpper(gcrypt::Keygrip(pub)), key.keygrip);
  }
}

TEST(CardEncodings, SexpLayout) {
  const auto rsa = x509::ParsePKIXPublicKey(makeGpgTestKey("rsa2048", "k").spkiDer);
  const std::string r = gcrypt::KeySexp(rsa);
  const std::string rsaHead = "(10:public-key(3:rsa(1:n257:";
  EXPECT_EQ(r.substr(0, rsaHead.size()), rsaHead);
  EXPECT_EQ(r[rsaHead.size()], '\0');  // the zero byte before the modulus
  const std::string rsaTail(")(1:e3:\x01\x00\x01)))", 13);
  EXPECT_EQ(r.substr(r.size() - rsaTail.size()), rsaTail);
  EXPECT_EQ(r.size(), rsaHead.size() + 257 + rsaTail.size());

  const auto p256 = x509::ParsePKIXPublicKey(makeGpgTestKey("p256", "k").spkiDer);
  const std::string e = gcrypt::KeySexp(p256);
  const std::string ecHead = "(10:public-key(3:ecc(5:curve10:NIST P-256)(1:q65:\x04";
  EXPECT_EQ(e.substr(0, ecHead.size()), ecHead);
  EXPECT_EQ(e.size(), ecHead.size() + 64 + 3);

  const auto ed = x509::ParsePKIXPublicKey(makeGpgTestKey("ed25519", "k").spkiDer);
  const std::string d = gcrypt::KeySexp(ed);
  // The point in GnuPG's native form: 0x40 and the 32 bytes of the key.
  const std::string edHead = "(10:public-key(3:ecc(5:curve7:Ed25519)(5:flags5:eddsa)(1:q33:\x40";
  EXPECT_EQ(d.substr(0, edHead.size()), edHead);
  EXPECT_EQ(d.substr(edHead.size(), 32), ed.raw);
  EXPECT_EQ(d.size(), edHead.size() + 32 + 3);

  const auto p521 = x509::ParsePKIXPublicKey(makeGpgTestKey("p521", "k").spkiDer);
  EXPECT_EQ(errorOf([&] { gcrypt::KeySexp(p521); }), "unsupported curve: P-521");
  x509::PublicKey dsa;
  dsa.kind = x509::PublicKeyKind::kDSA;
  EXPECT_EQ(errorOf([&] { gcrypt::KeySexp(dsa); }), "unsupported key type: *dsa.PublicKey");
}

TEST(CardEncodings, CurveNames) {
  struct Case {
    const char* name;
    const ecdsa::Curve* curve;
  } cases[] = {
      {"P-256", &ecdsa::P256()},
      {"prime256v1", &ecdsa::P256()},
      {"SeCp256R1", &ecdsa::P256()},
      {"p256", &ecdsa::P256()},
      {"P-384", &ecdsa::P384()},
      {"secp521r1", &ecdsa::P521()},
      {"prime192v1", &ecdsa::P192()},
      {"P-224", &ecdsa::P224()},
      {"brainpoolP256r1", &ecdsa::BrainpoolP256r1()},
      {"P384T1", &ecdsa::BrainpoolP384t1()},
      {"brainpoolp512r1", &ecdsa::BrainpoolP512r1()},
      {" P-256", nullptr},
      {"secp224r1", nullptr},
      {"", nullptr},
  };
  for (const auto& [name, curve] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ecdsa::NamedCurveFromCurveName(name), curve);
  }
}

TEST(CardEncodings, DecorateNoneSignature) {
  namespace der = asn1;
  const std::string r31(31, '\x11');
  const std::string s32(32, '\x22');
  struct Case {
    const char* name;
    int bits;
    std::string in;
    std::string out;  // empty: an error
  } cases[] = {
      {"short r is padded", 256,
       der::sequence({der::unsignedInteger(r31), der::unsignedInteger(s32)}),
       std::string(1, '\0') + r31 + s32},
      {"trailing bytes ignored", 256,
       der::sequence({der::unsignedInteger(r31), der::unsignedInteger(s32)}) + "junk",
       std::string(1, '\0') + r31 + s32},
      {"P-521 width 66", 521, der::sequence({der::unsignedInteger(r31), der::unsignedInteger(s32)}),
       std::string(35, '\0') + r31 + std::string(34, '\0') + s32},
      {"component too wide", 256,
       der::sequence({der::unsignedInteger(std::string(33, '\x7f')), der::unsignedInteger(s32)}),
       ""},
      {"not DER", 256, "raw bytes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.out.empty()) {
      EXPECT_THROW(ecdsa::DecorateNoneSignature(c.bits, c.in), base::Error);
    } else {
      EXPECT_EQ(ecdsa::DecorateNoneSignature(c.bits, c.in), c.out);
    }
  }
}

TEST(CardEncodings, RemoveHashPrefix) {
  const std::string prefix(
      "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
  const std::string hash(32, '\x42');
  struct Case {
    std::string digest;
    const char* name;
    std::string out;
  } cases[] = {
      {prefix + hash, "sha256", hash},
      {prefix + hash, " SHA-256 ", hash},
      {prefix + hash, "md5", prefix + hash},
      {prefix + hash, "", prefix + hash},
      {prefix + hash, "sha384", prefix + hash},
      {prefix + hash, "NONE", prefix + hash},
      {hash, "sha256", hash},
      // The prefix's bytes inside the digest are digest bytes.
      {hash + prefix, "sha256", hash + prefix},
      {"", "sha256", ""},
  };
  for (const auto& [digest, name, out] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RemoveHashPrefix(digest, name), out);
  }
}

TEST(CardEncodings, PkixFallbackParser) {
  // Brainpool is read through the curve table; the point must lie on the curve.
  const auto bp = makeGpgTestKey("bp384", "k");
  const auto key = x509::ParsePKIXPublicKey(bp.spkiDer);
  EXPECT_EQ(key.kind, x509::PublicKeyKind::kECDSA);
  EXPECT_EQ(key.curve, &ecdsa::BrainpoolP384r1());
  std::string offCurve = bp.spkiDer;
  offCurve[offCurve.size() - 1] ^= 1;
  EXPECT_EQ(errorOf([&] { x509::ParsePKIXPublicKey(offCurve); }),
            "x509: failed to unmarshal elliptic curve point");

  namespace der = asn1;
  const auto spki = [](const std::string& algorithm, const std::string& bits) {
    return der::sequence({algorithm, der::bitString(bits)});
  };
  const auto ec = der::oid(asn1::ObjectIdentifier::Parse("1.2.840.10045.2.1"));
  const std::string point = std::string(1, '\x04') + std::string(64, '\x01');
  struct Case {
    const char* name;
    std::string der;
    const char* error;
  } cases[] = {
      {"trailing data", bp.spkiDer + "x", "x509: trailing data after ASN.1 of public-key"},
      {"unknown algorithm",
       spki(der::sequence({der::oid(asn1::ObjectIdentifier::Parse("1.2.3.4"))}), "x"),
       "x509: unknown public key algorithm"},
      {"unknown curve",
       spki(der::sequence({ec, der::oid(asn1::ObjectIdentifier::Parse("1.2.3.4"))}), point),
       "x509: unsupported elliptic curve"},
      {"parameters not a named curve", spki(der::sequence({ec, der::null()}), point),
       "x509: failed to parse ECDSA parameters as named curve"},
      {"wrong Ed25519 size",
       spki(der::sequence({der::oid(asn1::ObjectIdentifier::Parse("1.3.101.112"))}), "short"),
       "x509: wrong Ed25519 public key size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { x509::ParsePKIXPublicKey(c.der); }), c.error);
  }
}

}  // namespace
}  // namespace keyvera::pkg::crypto
