/*
 * Generates key pairs with OpenSSL, has libgcrypt compute their keygrips, and turns them into JSON
 * records and routes for the fake service. makeGpgTestKey looks up the kind, creates the key,
 * exports it as PEM and DER, and passes the PEM to gcryptKeygrip, which rebuilds the public part
 * as a libgcrypt S-expression. gpgKeypairRoutes takes finished keys, lists them on one page and
 * gives each a signing route that holds its private PEM. An unknown kind, an unreadable key or a
 * missing keygrip ends in std::runtime_error.
 */
#include "fakes/gpg_keys.hpp"

#include <gcrypt.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/encoding.hpp"

namespace keyvera::tests::fakes {
namespace {

using nlohmann::json;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
// gcry_sexp_t is itself a pointer to gcry_sexp, which is why the unique_ptrs below name the
// struct.
struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};

std::string pemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM is unencrypted; readPem and the signer read it without
  // supplying a passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the BIO's own buffer and has no terminating zero, so the bytes are copied by
  // length before bio is destroyed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string spkiOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // A null der makes OpenSSL allocate the SubjectPublicKeyInfo buffer, which is released with
  // OPENSSL_free after the copy.
  const int n = i2d_PUBKEY(key, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

Pkey readPem(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) {
    // The search for a private key has already consumed the first BIO, so the attempt to read a
    // public key starts again on a fresh one over the same bytes.
    std::unique_ptr<BIO, BioFree> again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    key = PEM_read_bio_PUBKEY(again.get(), nullptr, nullptr, nullptr);
  }
  if (key == nullptr) {
    throw std::runtime_error("cannot read the key");
  }
  return Pkey(key);
}

// Returns the number big-endian in its minimal length, without leading zero bytes; an exponent of
// 65537 gives the three bytes 01 00 01. OpenSSL allocates bn, and it is freed here.
std::string bnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
    throw std::runtime_error(std::string("no parameter ") + name);
  }
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

std::string octetParam(EVP_PKEY* key, const char* name) {
  size_t length = 0;
  // With no buffer, the call only reports the length needed; the second call fills the string.
  EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &length);
  std::string out(length, '\0');
  EVP_PKEY_get_octet_string_param(key, name, reinterpret_cast<unsigned char*>(out.data()), length,
                                  &length);
  return out;
}

// GnuPG's curve names for OpenSSL's group names.
std::string gcryptCurve(const std::string& group) {
  // Both of OpenSSL's spellings for a NIST curve are accepted, so the result doesn't depend on
  // which one the key reports.
  if (group == "prime256v1" || group == "P-256")
    return "NIST P-256";
  if (group == "secp384r1" || group == "P-384")
    return "NIST P-384";
  if (group == "secp521r1" || group == "P-521")
    return "NIST P-521";
  return group;  // brainpoolP256r1 ...
}

}  // namespace

std::string gcryptKeygrip(const std::string& pem) {
  // This call initializes libgcrypt and has to come before its other functions; the null argument
  // asks for no minimum version.
  gcry_check_version(nullptr);
  Pkey key = readPem(pem);
  gcry_sexp_t raw = nullptr;
  gcry_error_t rc = 0;
  // The type name picks the shape of the S-expression. Only public values go into it, so the
  // private and public PEM of one key give the same keygrip.
  const std::string type = EVP_PKEY_get0_type_name(key.get());
  if (type == "RSA") {
    const std::string n = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N);
    const std::string e = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
    // %b takes the bytes as they are: the modulus with the zero byte that makes it positive.
    const std::string n0 = std::string(1, '\0') + n;
    // Each %b consumes an int length and then a pointer, hence the casts from size_t. For a
    // 2048-bit key, n0 is 257 bytes: the added zero and 256 bytes of modulus.
    rc = gcry_sexp_build(&raw, nullptr, "(public-key(rsa(n%b)(e%b)))", static_cast<int>(n0.size()),
                         n0.data(), static_cast<int>(e.size()), e.data());
  } else if (type == "EC") {
    char group[64] = {};
    size_t length = 0;
    EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                   &length);
    // This is the encoded curve point; an uncompressed P-256 point is 65 bytes, 0x04 followed by x
    // and y.
    const std::string q = octetParam(key.get(), OSSL_PKEY_PARAM_PUB_KEY);
    rc = gcry_sexp_build(&raw, nullptr, "(public-key(ecc(curve %s)(q%b)))",
                         gcryptCurve(group).c_str(), static_cast<int>(q.size()), q.data());
  } else if (type == "ED25519") {
    // An Ed25519 public key is 32 raw bytes, and the eddsa flag tells libgcrypt to read q in that
    // form.
    const std::string q = octetParam(key.get(), OSSL_PKEY_PARAM_PUB_KEY);
    rc = gcry_sexp_build(&raw, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q%b)))",
                         static_cast<int>(q.size()), q.data());
  } else {
    throw std::runtime_error("no keygrip for " + type);
  }
  // Ownership is taken before the checks, so a throw below still releases the expression. rc is
  // tested first, which keeps a failed build away from gcry_pk_get_keygrip.
  std::unique_ptr<gcry_sexp, SexpFree> sexp(raw);
  unsigned char grip[20];
  if (rc != 0 || gcry_pk_get_keygrip(sexp.get(), grip) == nullptr) {
    throw std::runtime_error("libgcrypt computed no keygrip");
  }
  return base::hexEncodeUpper(std::string(reinterpret_cast<char*>(grip), sizeof grip));
}

std::string gcryptKeygripOfSexp(const std::string& text) {
  gcry_check_version(nullptr);
  gcry_sexp_t raw = nullptr;
  // The final 0 turns off format detection, so libgcrypt expects canonical form with
  // length-prefixed strings, for example "(3:abc)".
  if (gcry_sexp_new(&raw, text.data(), text.size(), 0) != 0) {
    throw std::runtime_error("libgcrypt refused the S-expression");
  }
  std::unique_ptr<gcry_sexp, SexpFree> sexp(raw);
  unsigned char grip[20];
  if (gcry_pk_get_keygrip(sexp.get(), grip) == nullptr) {
    throw std::runtime_error("libgcrypt computed no keygrip");
  }
  return base::hexEncodeUpper(std::string(reinterpret_cast<char*>(grip), sizeof grip));
}

GpgTestKey makeGpgTestKey(const std::string& kind, const std::string& alias) {
  struct Kind {
    const char* name;
    const char* type;
    const char* param;  // curve or bits
    const char* keyAlg;
    const char* curve;
  };
  // name is what callers pass, type and param steer OpenSSL, and keyAlg and curve are copied into
  // the record. A new kind needs a row here and, if its type is new, a branch below and one in
  // gcryptKeygrip.
  static const Kind kinds[] = {
      {"rsa2048", "RSA", "2048", "RSA", ""},
      {"rsa3072", "RSA", "3072", "RSA", ""},
      {"p256", "EC", "P-256", "ECDSA", "P-256"},
      {"p384", "EC", "P-384", "ECDSA", "P-384"},
      {"p521", "EC", "P-521", "ECDSA", "P-521"},
      {"bp256", "EC", "brainpoolP256r1", "ECDSA", "brainpoolP256r1"},
      {"bp384", "EC", "brainpoolP384r1", "ECDSA", "brainpoolP384r1"},
      {"bp512", "EC", "brainpoolP512r1", "ECDSA", "brainpoolP512r1"},
      {"ed25519", "ED25519", "", "EdDSA", ""},
  };
  for (const Kind& k : kinds) {
    if (kind != k.name) {
      continue;
    }
    Pkey key;
    if (std::string(k.type) == "RSA") {
      // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t, so the cast is required;
      // a plain int would be undefined behaviour. EC takes a curve name instead, and ED25519 takes
      // nothing more.
      key.reset(
          EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(std::stoi(k.param))));
    } else if (std::string(k.type) == "EC") {
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", k.param));
    } else {
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    }
    if (!key) {
      throw std::runtime_error("key generation failed: " + kind);
    }
    GpgTestKey out;
    out.id = "gpg-" + alias;
    out.alias = alias;
    out.keyAlg = k.keyAlg;
    out.curve = k.curve;
    out.keySize = EVP_PKEY_get_bits(key.get());
    out.privatePem = pemOf(key.get());
    out.spkiDer = spkiOf(key.get());
    // The keygrip is computed from the exported PEM, so it belongs to the key that the signing
    // route will later load.
    out.keygrip = gcryptKeygrip(out.privatePem);
    return out;
  }
  throw std::runtime_error("unknown key kind " + kind);
}

std::string gpgKeypairJson(const GpgTestKey& key) {
  // The status, type and storage are the same for each key. public_key is the base64 of the DER
  // bytes, without PEM armour.
  return json({{"id", key.id},
               {"alias", key.alias},
               {"key_alg", key.keyAlg},
               {"key_size", key.keySize},
               {"curve", key.curve},
               {"key_status", "ACTIVE"},
               {"key_type", "SUB"},
               {"key_storage", "DISK"},
               {"keygrip", key.keygrip},
               {"fingerprint", ""},
               {"public_key", base::base64Encode(key.spkiDer)}})
      .dump();
}

std::vector<FakeRoute> gpgKeypairRoutes(const std::vector<GpgTestKey>& keys) {
  json items = json::array();
  for (const auto& key : keys) {
    // gpgKeypairJson returns text, so it is parsed again; pushing the string itself would put a
    // quoted string in the list instead of an object.
    items.push_back(json::parse(gpgKeypairJson(key)));
  }
  json page = {{"items", items}, {"total", keys.size()}, {"offset", 0}, {"limit", 100}};
  std::vector<FakeRoute> routes = {
      {"GET", "/quillmark/api/v1/gpg-keypairs", std::nullopt, {FakeAnswer(200, page.dump())}}};
  for (const auto& key : keys) {
    // The scheme keeps its default "auto", so each request's sig_alg decides how to sign. An alias
    // of "a1" gives the path ".../gpg-a1/sign" and the id "signature-of-a1", which lets a test
    // tell which key answered.
    SignSpec spec;
    spec.keyPem = key.privatePem;
    spec.id = "signature-of-" + key.alias;
    routes.push_back({"POST",
                      "/quillmark/api/v1/gpg-keypairs/" + key.id + "/sign",
                      std::nullopt,
                      {FakeAnswer::Signing(spec)}});
  }
  return routes;
}

}  // namespace keyvera::tests::fakes
