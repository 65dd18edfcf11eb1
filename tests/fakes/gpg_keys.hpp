#pragma once

#include <string>
#include <vector>

#include "fakes/fake_service.hpp"

// GPG keypairs for the fake service: real keys made at test time, their list records (keygrips
// computed by libgcrypt, as GnuPG computes them) and the routes that list and sign with them.
namespace keyvera::tests::fakes {

struct GpgTestKey {
  std::string id;
  std::string alias;
  std::string keyAlg;  // "RSA", "ECDSA" or "EdDSA", as the service names them
  std::string curve;   // the service's curve name; empty for RSA
  int keySize = 0;
  std::string privatePem;
  std::string spkiDer;
  std::string keygrip;  // 40 upper-case hex digits
};

// `kind`: "rsa2048", "rsa3072", "p256", "p384", "p521", "bp256", "bp384", "bp512", "ed25519".
GpgTestKey makeGpgTestKey(const std::string& kind, const std::string& alias);

// The keygrip libgcrypt computes for a PEM public or private key (upper-case hex).
std::string gcryptKeygrip(const std::string& pem);

// The keygrip libgcrypt computes for a canonical S-expression; throws when libgcrypt refuses it.
std::string gcryptKeygripOfSexp(const std::string& sexp);

// One GPGKeypair list record.
std::string gpgKeypairJson(const GpgTestKey& key);

// GET gpg-keypairs (one page holding every key) and POST gpg-keypairs/{id}/sign for each key,
// signing with the key's real private key by the request's sig_alg.
std::vector<FakeRoute> gpgKeypairRoutes(const std::vector<GpgTestKey>& keys);

}  // namespace keyvera::tests::fakes
