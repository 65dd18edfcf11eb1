// A key provider module for tests that keeps no keys: the key container name is a keypair alias
// at the service, and the service makes every signature, as the service's own provider does for
// programs that sign with a synced certificate.
//
// Environment: QV_HOST (the service's base URL), QV_API_KEY, QV_CA_FILE (the service's CA) and,
// when set, QV_SIGNATURE_ID_FILE, to which the ID of every signature made is appended, one a
// line.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "api/types/signing.hpp"
#include "cli/setup/client_setup.hpp"
#include "client/client.hpp"
#include "client/context.hpp"
#include "platform/keyprovider/module.h"

struct kvkp_key {
  std::shared_ptr<keyvera::client::Client> client;
  std::string keypairId;
  std::string publicKeyDer;  // SubjectPublicKeyInfo
  int type = 0;              // EVP_PKEY_RSA or EVP_PKEY_EC
  std::size_t signatureSize = 0;
};

namespace {

namespace client = keyvera::client;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void complain(const std::string& what) {
  std::cerr << "keyvera service provider: " << what << "\n";
}

std::shared_ptr<client::Client> newClient() {
  keyvera::cli::setup::CliConfiguration config;
  config.Host = env("QV_HOST");
  config.APIKey = env("QV_API_KEY");
  config.CAFile = env("QV_CA_FILE");
  config.ConnTimeout = 30000;
  return keyvera::cli::setup::setupClient(config, {},
                                          keyvera::cli::setup::userAgent("KSP-Test", "1.0"));
}

// The public key of the keypair's first certificate, else the keypair's own.
std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(const keyvera::api::types::Keypair& keypair) {
  if (!keypair.Certificates.empty()) {
    const std::string& der = keypair.Certificates.front().Cert;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert) {
      return std::unique_ptr<EVP_PKEY, PkeyFree>(X509_get_pubkey(cert.get()));
    }
  }
  const auto* p = reinterpret_cast<const unsigned char*>(keypair.PublicKey.data());
  return std::unique_ptr<EVP_PKEY, PkeyFree>(
      d2i_PUBKEY(nullptr, &p, static_cast<long>(keypair.PublicKey.size())));
}

uint32_t openKey(const std::string& alias, kvkp_key** out) {
  auto key = std::make_unique<kvkp_key>();
  key->client = newClient();
  const std::vector<keyvera::api::types::Keypair> keypairs =
      key->client->GetAllKeypairsWithFilters(client::Context::Background(), {{"alias", alias}});
  const keyvera::api::types::Keypair* found = nullptr;
  for (const auto& keypair : keypairs) {
    if (keypair.Alias == alias) {
      found = &keypair;
      break;
    }
  }
  if (found == nullptr) {
    complain("no keypair with the alias " + alias);
    return KVKP_E_BAD_KEYSET;
  }
  auto pkey = publicKey(*found);
  if (!pkey) {
    complain("the keypair " + alias + " has no public key");
    return KVKP_E_BAD_KEYSET;
  }
  key->keypairId = found->ID;
  key->type = EVP_PKEY_get_base_id(pkey.get());
  if (key->type != EVP_PKEY_RSA && key->type != EVP_PKEY_EC) {
    return KVKP_E_NOT_SUPPORTED;
  }
  // RSA: the modulus; EC: r||s, each as wide as the order.
  key->signatureSize = key->type == EVP_PKEY_RSA
                           ? static_cast<std::size_t>(EVP_PKEY_get_size(pkey.get()))
                           : 2 * static_cast<std::size_t>((EVP_PKEY_get_bits(pkey.get()) + 7) / 8);
  int length = i2d_PUBKEY(pkey.get(), nullptr);
  key->publicKeyDer.resize(static_cast<std::size_t>(length));
  auto* p = reinterpret_cast<unsigned char*>(key->publicKeyDer.data());
  i2d_PUBKEY(pkey.get(), &p);
  // The handle crosses the C interface; kvkp_free_key takes it back.
  *out = key.release();
  return 0;
}

uint32_t sign(const kvkp_key& key, const std::string& hash, const std::string& digest,
              unsigned char* sig, size_t* sigLength) {
  keyvera::api::types::SignatureParams params;
  std::string algorithm = hash + "withRSA";
  if (key.type == EVP_PKEY_EC) {
    // The interface hands back r||s, not DER.
    params.NonDecorateSignature = true;
    algorithm = hash + "withECDSA";
  }
  const keyvera::api::types::SignResponse reply = key.client->SignWithParam(
      client::Context::Background(), key.keypairId, algorithm, digest, client::Client::Any(params));
  if (reply.Signature.size() > *sigLength) {
    return KVKP_E_BUFFER_TOO_SMALL;
  }
  if (std::string file = env("QV_SIGNATURE_ID_FILE"); !file.empty()) {
    std::ofstream(file, std::ios::app) << reply.ID << "\n";
  }
  std::memcpy(sig, reply.Signature.data(), reply.Signature.size());
  *sigLength = reply.Signature.size();
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kvkp_abi_version(void) {
  return KVKP_ABI_VERSION;
}

__attribute__((visibility("default"))) uint32_t kvkp_open_key(const char* container,
                                                              kvkp_key** key) {
  if (container == nullptr || key == nullptr || *container == '\0') {
    return KVKP_E_INVALID_PARAMETER;
  }
  try {
    return openKey(container, key);
  } catch (const std::exception& e) {
    complain(e.what());
    return KVKP_E_FAIL;
  }
}

__attribute__((visibility("default"))) void kvkp_free_key(kvkp_key* key) {
  const std::unique_ptr<kvkp_key> owned(key);
}

__attribute__((visibility("default"))) uint32_t kvkp_public_key(kvkp_key* key, unsigned char* out,
                                                                size_t* len) {
  if (key == nullptr || len == nullptr) {
    return KVKP_E_INVALID_PARAMETER;
  }
  if (out == nullptr) {
    *len = key->publicKeyDer.size();
    return 0;
  }
  if (*len < key->publicKeyDer.size()) {
    return KVKP_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, key->publicKeyDer.data(), key->publicKeyDer.size());
  *len = key->publicKeyDer.size();
  return 0;
}

__attribute__((visibility("default"))) uint32_t kvkp_sign_digest(kvkp_key* key, const char* hash,
                                                                 const unsigned char* digest,
                                                                 size_t digest_len,
                                                                 unsigned char* sig,
                                                                 size_t* sig_len) {
  if (key == nullptr || hash == nullptr || digest == nullptr || sig_len == nullptr) {
    return KVKP_E_INVALID_PARAMETER;
  }
  // The size question is answered here: only a signature goes to the service.
  if (sig == nullptr) {
    *sig_len = key->signatureSize;
    return 0;
  }
  try {
    return sign(*key, hash, std::string(reinterpret_cast<const char*>(digest), digest_len), sig,
                sig_len);
  } catch (const std::exception& e) {
    complain(e.what());
    return KVKP_E_FAIL;
  }
}

}  // extern "C"
