#include "platform/keyprovider/keyprovider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/encoding.hpp"
#include "base/ossl.hpp"
#include "platform/cng/config.hpp"
#include "support/tempdir.hpp"

namespace keyvera::platform::keyprovider {
namespace {

namespace fs = std::filesystem;

using base::ossl::Pkey;

class KeyProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEYVERA_PLATFORM_ROOT", root_.c_str(), 1);
    ASSERT_EQ(cng::RegisterProvider("Corvane Keyvera KSP", {KEYVERA_TEST_PROVIDER, {{}}}),
              cng::kStatusSuccess);
    fs::create_directories(root_ / "testprovider");
  }
  void TearDown() override { ::unsetenv("KEYVERA_PLATFORM_ROOT"); }

  Pkey storeKey(const std::string& container, Pkey key) {
    fs::path file = root_ / "testprovider" / (base::hexEncode(container) + ".pem");
    FILE* out = std::fopen(file.c_str(), "wb");
    PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    return key;
  }

  static certstore::KeyProvInfo info(const std::string& container,
                                     const std::string& provider = "Corvane Keyvera KSP") {
    certstore::KeyProvInfo i;
    i.containerName = container;
    i.providerName = provider;
    i.keySpec = certstore::kAtSignature;
    return i;
  }

  static std::string spki(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
  }

  testsupport::TempDir dir_;
  const fs::path root_ = dir_.path();
};

bool verifies(EVP_PKEY* key, const std::string& digest, const std::string& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  int rc = EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                           digest.size());
  EVP_PKEY_CTX_free(ctx);
  return rc == 1;
}

TEST_F(KeyProviderTest, SignsWithRsaAndEcKeysOfTheirContainers) {
  Pkey rsa = storeKey("rsa-alias", Pkey(EVP_RSA_gen(2048)));
  Pkey ec = storeKey("Zo\xC3\xAB \xE9\x94\xAE", Pkey(EVP_EC_gen("P-256")));
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>("data"), 4,
         reinterpret_cast<unsigned char*>(digest.data()));

  auto rsaKey = OpenKey(info("rsa-alias"));
  EXPECT_EQ(rsaKey->publicKeyDer(), spki(rsa.get()));
  std::string signature = rsaKey->signDigest("SHA256", digest);
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(verifies(rsa.get(), digest, signature));

  auto ecKey = OpenKey(info("Zo\xC3\xAB \xE9\x94\xAE"));
  EXPECT_EQ(ecKey->publicKeyDer(), spki(ec.get()));
  std::string raw = ecKey->signDigest("SHA256", digest);
  ASSERT_EQ(raw.size(), 64u);  // r||s
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int length = i2d_ECDSA_SIG(sig, &der);
  EXPECT_TRUE(
      verifies(ec.get(), digest,
               std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length))));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);

  // A digest whose length does not fit the hash is refused by the provider.
  EXPECT_THROW(rsaKey->signDigest("SHA512", digest), ProviderError);
}

TEST_F(KeyProviderTest, FailuresNameTheirCause) {
  storeKey("alias", Pkey(EVP_EC_gen("P-256")));
  struct Case {
    certstore::KeyProvInfo info;
    const char* message;
  };
  std::vector<Case> cases = {
      {info("alias", "Unknown KSP"), "the key storage provider \"Unknown KSP\" is not registered"},
      {info("missing"), "cannot open the key container \"missing\": 0x80090016"},
      // Container names never reach outside the provider's folder.
      {info("../../testprovider/616c696173"), "cannot open the key container"},
  };
  for (const auto& c : cases) {
    try {
      OpenKey(c.info);
      ADD_FAILURE() << c.message;
    } catch (const ProviderError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message));
    }
  }

  // Image names: a plain file name is found in the modules folder; anything else relative is not.
  fs::create_directories(cng::modulesDir());
  fs::copy_file(KEYVERA_TEST_PROVIDER, cng::modulesDir() / "soft.so");
  ASSERT_EQ(cng::RegisterProvider("By Name", {"soft.so", {{}}}), cng::kStatusSuccess);
  EXPECT_EQ(OpenKey(info("alias", "By Name"))->container(), "alias");
  ASSERT_EQ(cng::RegisterProvider("Relative", {"../soft.so", {{}}}), cng::kStatusSuccess);
  EXPECT_THROW(OpenKey(info("alias", "Relative")), ProviderError);
  std::ofstream(root_ / "junk.so") << "not a module";
  ASSERT_EQ(cng::RegisterProvider("Junk", {(root_ / "junk.so").string(), {{}}}),
            cng::kStatusSuccess);
  try {
    OpenKey(info("alias", "Junk"));
    ADD_FAILURE();
  } catch (const ProviderError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot load the key provider module"));
  }
}

}  // namespace
}  // namespace keyvera::platform::keyprovider
