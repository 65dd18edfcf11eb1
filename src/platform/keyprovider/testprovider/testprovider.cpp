// A software key provider for tests: the key of a container is the PEM private key in
// "<keys>/<container as lower-case hex>.pem", where <keys> is $KEYVERA_TEST_PROVIDER_KEYS or,
// when unset, "testprovider" under $KEYVERA_PLATFORM_ROOT. Hex file names keep any container name
// from reaching outside the folder.
//
// With $KEYVERA_TEST_PROVIDER_HOLD set, signing creates that file and then waits until a signal
// ends the process, as a call to the signing service may take long: tests interrupt a signing
// program at that point.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/keyprovider/module.h"

struct kvkp_key {
  EVP_PKEY* pkey;
};

namespace {

std::string keyFile(const char* container) {
  std::string dir;
  if (const char* keys = std::getenv("KEYVERA_TEST_PROVIDER_KEYS"); keys != nullptr && *keys) {
    dir = keys;
  } else if (const char* root = std::getenv("KEYVERA_PLATFORM_ROOT"); root != nullptr && *root) {
    dir = std::string(root) + "/testprovider";
  } else {
    return {};
  }
  static const char digits[] = "0123456789abcdef";
  std::string name;
  for (const char* p = container; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    name.push_back(digits[c >> 4]);
    name.push_back(digits[c & 15]);
  }
  return dir + "/" + name + ".pem";
}

const EVP_MD* digestByName(const char* hash) {
  if (hash == nullptr) {
    return nullptr;
  }
  std::string name(hash);
  if (name == "SHA1")
    return EVP_sha1();
  if (name == "SHA224")
    return EVP_sha224();
  if (name == "SHA256")
    return EVP_sha256();
  if (name == "SHA384")
    return EVP_sha384();
  if (name == "SHA512")
    return EVP_sha512();
  return nullptr;
}

void holdWhenAsked() {
  const char* marker = std::getenv("KEYVERA_TEST_PROVIDER_HOLD");
  if (marker == nullptr || *marker == '\0') {
    return;
  }
  int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  }
  for (;;) {
    ::pause();
  }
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
  std::string path = keyFile(container);
  if (path.empty()) {
    return KVKP_E_BAD_KEYSET;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return KVKP_E_BAD_KEYSET;
  }
  EVP_PKEY* pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (pkey == nullptr) {
    return KVKP_E_BAD_KEYSET;
  }
  // The handle crosses the C interface; kvkp_free_key takes it back.
  *key = std::make_unique<kvkp_key>(kvkp_key{pkey}).release();
  return 0;
}

__attribute__((visibility("default"))) void kvkp_free_key(kvkp_key* key) {
  const std::unique_ptr<kvkp_key> owned(key);
  if (owned) {
    EVP_PKEY_free(owned->pkey);
  }
}

__attribute__((visibility("default"))) uint32_t kvkp_public_key(kvkp_key* key, unsigned char* out,
                                                                size_t* len) {
  if (key == nullptr || len == nullptr) {
    return KVKP_E_INVALID_PARAMETER;
  }
  int n = i2d_PUBKEY(key->pkey, nullptr);
  if (n <= 0) {
    return KVKP_E_FAIL;
  }
  if (out == nullptr) {
    *len = static_cast<size_t>(n);
    return 0;
  }
  if (*len < static_cast<size_t>(n)) {
    return KVKP_E_BUFFER_TOO_SMALL;
  }
  unsigned char* p = out;
  *len = static_cast<size_t>(i2d_PUBKEY(key->pkey, &p));
  return 0;
}

__attribute__((visibility("default"))) uint32_t kvkp_sign_digest(kvkp_key* key, const char* hash,
                                                                 const unsigned char* digest,
                                                                 size_t digest_len,
                                                                 unsigned char* sig,
                                                                 size_t* sig_len) {
  if (key == nullptr || digest == nullptr || sig_len == nullptr) {
    return KVKP_E_INVALID_PARAMETER;
  }
  const EVP_MD* md = digestByName(hash);
  if (md == nullptr || static_cast<size_t>(EVP_MD_get_size(md)) != digest_len) {
    return KVKP_E_INVALID_PARAMETER;
  }
  int type = EVP_PKEY_get_base_id(key->pkey);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC && type != EVP_PKEY_DSA) {
    return KVKP_E_NOT_SUPPORTED;
  }
  // r and s are each as wide as the group order: the curve's, or q for DSA.
  size_t half = 0;
  if (type == EVP_PKEY_EC) {
    half = static_cast<size_t>((EVP_PKEY_get_bits(key->pkey) + 7) / 8);
  } else if (type == EVP_PKEY_DSA) {
    BIGNUM* q = nullptr;
    if (EVP_PKEY_get_bn_param(key->pkey, OSSL_PKEY_PARAM_FFC_Q, &q) != 1) {
      return KVKP_E_FAIL;
    }
    half = static_cast<size_t>(BN_num_bytes(q));
    BN_free(q);
  }
  size_t needed =
      type == EVP_PKEY_RSA ? static_cast<size_t>(EVP_PKEY_get_size(key->pkey)) : 2 * half;
  if (sig == nullptr) {
    *sig_len = needed;
    return 0;
  }
  if (*sig_len < needed) {
    return KVKP_E_BUFFER_TOO_SMALL;
  }
  holdWhenAsked();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->pkey, nullptr);
  uint32_t status = KVKP_E_FAIL;
  unsigned char* der = nullptr;
  do {
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx, md) <= 0) {
      break;
    }
    if (type == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
      break;
    }
    size_t length = 0;
    if (EVP_PKEY_sign(ctx, nullptr, &length, digest, digest_len) <= 0) {
      break;
    }
    der = static_cast<unsigned char*>(OPENSSL_malloc(length));
    if (der == nullptr || EVP_PKEY_sign(ctx, der, &length, digest, digest_len) <= 0) {
      break;
    }
    if (type == EVP_PKEY_RSA) {
      std::memcpy(sig, der, length);
      *sig_len = length;
      status = 0;
      break;
    }
    // DSA and ECDSA signatures share one ASN.1 shape.
    const unsigned char* p = der;
    ECDSA_SIG* ec = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    if (ec == nullptr) {
      break;
    }
    bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(ec), sig, static_cast<int>(half)) > 0 &&
              BN_bn2binpad(ECDSA_SIG_get0_s(ec), sig + half, static_cast<int>(half)) > 0;
    ECDSA_SIG_free(ec);
    if (ok) {
      *sig_len = 2 * half;
      status = 0;
    }
  } while (false);
  OPENSSL_free(der);
  EVP_PKEY_CTX_free(ctx);
  return status;
}

}  // extern "C"
