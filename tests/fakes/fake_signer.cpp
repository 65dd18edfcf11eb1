/*
 * Signs the bytes that a JSON request carries, using OpenSSL, and answers with an HTTP status and
 * a JSON body. signDigest decodes the base64 hash, settles the scheme and digest name (resolveAuto
 * takes them from sig_alg when the spec says auto) and loads the PEM key. It then signs through
 * signRaw for RSA and ECDSA or signEd25519 for Ed25519, and derToRaw reshapes an ECDSA signature
 * when r||s is wanted. The helpers throw on failure, and signDigest turns those exceptions into a
 * 400 answer.
 */
#include "fakes/fake_signer.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/encoding.hpp"

namespace keyvera::tests::fakes {
namespace {

using nlohmann::json;

// The free function is a template argument, so the deleter has no state. The handles built on it
// release their OpenSSL objects when a later check throws.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

std::string upper(std::string s) {
  // The lambda takes unsigned char because std::toupper is undefined for the negative values a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// "sha-256", "SHA256", "sha3_256" -> OpenSSL's "SHA256", "SHA3-256".
const EVP_MD* digestByName(std::string name) {
  name = upper(name);
  std::replace(name.begin(), name.end(), '_', '-');
  // Only a name starting with "SHA-" loses its dash: "SHA-256" becomes "SHA256", while "sha3_256"
  // becomes "SHA3-256" and keeps it, since its fourth character is 3.
  if (name.rfind("SHA-", 0) == 0) {
    name.erase(3, 1);
  }
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  if (md == nullptr) {
    throw std::runtime_error("unknown digest " + name);
  }
  return md;
}

Pkey readKey(const std::string& pem) {
  // The BIO reads pem in place without copying, so pem must outlive it.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    throw std::runtime_error("cannot read the private key");
  }
  return key;
}

// OpenSSL calls report failure as 0 or a negative number, so anything below 1 throws. A caller
// that holds a pointer maps it to 1 or 0 first.
void check(int rc, const char* what) {
  if (rc <= 0) {
    throw std::runtime_error(what);
  }
}

// One EVP_PKEY_sign over the digest bytes, with the padding the scheme asks for.
std::string signRaw(EVP_PKEY* key, const std::string& digest, int padding, const EVP_MD* md,
                    int saltLength) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  check(ctx ? 1 : 0, "EVP_PKEY_CTX_new");
  check(EVP_PKEY_sign_init(ctx.get()), "EVP_PKEY_sign_init");
  // ECDSA passes padding 0 and a null md, which keeps the RSA-only settings away from an EC key.
  if (padding != 0) {
    check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), "set_rsa_padding");
  }
  // With PKCS#1 v1.5, setting md makes OpenSSL add the DigestInfo and insist that the input is as
  // long as that digest. Without md the bytes are padded as they are.
  if (md != nullptr) {
    check(EVP_PKEY_CTX_set_signature_md(ctx.get(), md), "set_signature_md");
  }
  // These settings must follow set_rsa_padding, because OpenSSL accepts them only once PSS is
  // selected. MGF1 gets the same digest as the signature.
  if (padding == RSA_PKCS1_PSS_PADDING) {
    check(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md), "set_rsa_mgf1_md");
    check(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), saltLength), "set_rsa_pss_saltlen");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
  size_t length = 0;
  // With a null buffer this call only reports the largest size the signature can have.
  check(EVP_PKEY_sign(ctx.get(), nullptr, &length, in, digest.size()), "EVP_PKEY_sign");
  std::string out(length, '\0');
  check(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                      digest.size()),
        "EVP_PKEY_sign");
  // A DER ECDSA signature can be shorter than the reported maximum: P-256 allows 72 bytes, but 70
  // or 71 are common. Without the trim, zero bytes would trail the signature.
  out.resize(length);
  return out;
}

std::string derToRaw(EVP_PKEY* key, const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_ECDSA_SIG advances the pointer it is given, which is why p is a separate variable.
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  check(sig ? 1 : 0, "d2i_ECDSA_SIG");
  // The width of r and s is that of the group order.
  BIGNUM* order = nullptr;
  check(EVP_PKEY_get_bn_param(key, "order", &order), "order");
  // For P-256 the order takes 32 bytes and the result 64; for P-521 the 521 bits round up to 66
  // bytes and the result is 132.
  const int width = BN_num_bytes(order);
  BN_free(order);
  std::string out(static_cast<size_t>(2 * width), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Padding on the left keeps each half at full width. A number with a leading zero byte would
  // otherwise come out short and move the border between r and s. The numbers still belong to sig.
  check(BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), o, width), "r");
  check(BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), o + width, width), "s");
  return out;
}

std::string signEd25519(EVP_PKEY* key, const std::string& message) {
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 hashes the message itself. For the same reason
  // the whole message goes through the one-shot EVP_DigestSign, not through updates.
  check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key), "EVP_DigestSignInit");
  const auto* in = reinterpret_cast<const unsigned char*>(message.data());
  size_t length = 0;
  check(EVP_DigestSign(ctx.get(), nullptr, &length, in, message.size()), "EVP_DigestSign");
  std::string out(length, '\0');
  check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                       message.size()),
        "EVP_DigestSign");
  out.resize(length);
  return out;
}

// The scheme and digest that a signature algorithm name stands for: "NoneWithRSA" (PKCS#1 v1.5
// over bytes that already hold the DigestInfo), "SHA256withRSA" (the DigestInfo is added),
// "SHA256withRSA/PSS" or "...andMGF1" (PSS), "NoneWithECDSA" and "SHA256withECDSA" (DER, or r||s
// when params.non_decorate_signature is true), "Ed25519" or "EdDSA".
void resolveAuto(const json& request, std::string& scheme, std::string& digest) {
  // Upper-casing makes the match ignore case. A missing sig_alg becomes an empty string, which has
  // no "WITH" and is refused below.
  const std::string alg = upper(request.value("sig_alg", std::string()));
  if (alg == "ED25519" || alg == "EDDSA") {
    scheme = "ed25519";
    return;
  }
  const auto with = alg.find("WITH");
  if (with == std::string::npos) {
    throw std::runtime_error("unsupported sig_alg " + alg);
  }
  // "SHA256WITHRSA/PSS" splits into hash "SHA256" and kind "RSA/PSS". A hash of "NONE" leaves
  // digest empty, which signDigest turns into a null md.
  const std::string hash = alg.substr(0, with);
  const std::string kind = alg.substr(with + 4);
  digest = hash == "NONE" ? "" : hash;
  // RSA is matched as a prefix because the PSS names carry a suffix, such as "RSAANDMGF1"; ECDSA
  // has to match whole.
  if (kind.rfind("RSA", 0) == 0) {
    const bool pss =
        kind.find("PSS") != std::string::npos || kind.find("MGF1") != std::string::npos;
    scheme = pss ? "rsa-pss" : "rsa-pkcs1";
  } else if (kind == "ECDSA") {
    const bool raw = request.contains("params") && request["params"].is_object() &&
                     request["params"].value("non_decorate_signature", false);
    scheme = raw ? "ecdsa-raw" : "ecdsa-der";
  } else {
    throw std::runtime_error("unsupported sig_alg " + alg);
  }
}

}  // namespace

SignResult signDigest(const SignSpec& spec, const std::string& requestBody) {
  try {
    const json request = json::parse(requestBody);
    const auto hash = base::base64Decode(request.value("hash", std::string()));
    if (!hash) {
      return {400, "{\"error\":\"hash is not base64\"}"};
    }
    // These are copies because resolveAuto overwrites them, while the spec stays unchanged for the
    // next request.
    std::string scheme = spec.scheme;
    std::string digest = spec.digest;
    if (scheme == "auto") {
      resolveAuto(request, scheme, digest);
    }
    Pkey key = readKey(spec.keyPem);
    // The name is resolved before the scheme is chosen, so an unknown digest is refused even for
    // ECDSA and Ed25519, which don't use md.
    const EVP_MD* md = digest.empty() ? nullptr : digestByName(digest);
    std::string signature;
    if (scheme == "rsa-pkcs1") {
      signature = signRaw(key.get(), *hash, RSA_PKCS1_PADDING, md, 0);
    } else if (scheme == "rsa-pss") {
      if (md == nullptr) {
        throw std::runtime_error("rsa-pss needs a digest");
      }
      // The spec's salt length wins over params.salt_length. With neither, the salt is as long as
      // the digest, 32 bytes for SHA256.
      int salt = RSA_PSS_SALTLEN_DIGEST;
      if (spec.saltLength) {
        salt = *spec.saltLength;
      } else if (request.contains("params") && request["params"].is_object() &&
                 request["params"].contains("salt_length")) {
        salt = request["params"]["salt_length"].get<int>();
      }
      signature = signRaw(key.get(), *hash, RSA_PKCS1_PSS_PADDING, md, salt);
    } else if (scheme == "ecdsa-der" || scheme == "ecdsa-raw") {
      // The request already holds the finished hash, so ECDSA signs it directly, whatever digest
      // was named.
      signature = signRaw(key.get(), *hash, 0, nullptr, 0);
      if (scheme == "ecdsa-raw") {
        signature = derToRaw(key.get(), signature);
      }
    } else if (scheme == "ed25519") {
      signature = signEd25519(key.get(), *hash);
    } else {
      throw std::runtime_error("unknown scheme " + scheme);
    }
    json answer = {{"id", spec.id}, {"signature", base::base64Encode(signature)}};
    return {200, answer.dump()};
  } catch (const std::exception& e) {
    // Malformed JSON, a member of the wrong type, an unreadable key and a failed OpenSSL call all
    // end here, with the exception's text as the reason.
    return {400, json({{"error", std::string("fake signer: ") + e.what()}}).dump()};
  }
}

}  // namespace keyvera::tests::fakes
