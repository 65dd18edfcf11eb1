#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/utf8.hpp"
#include "pkg/crypto/ossl.hpp"
#include "pkg/crypto/pkcs12/internal.hpp"
#include "pkg/crypto/pkcs12/internal/rc2/rc2.hpp"

namespace keyvera::pkg::crypto::pkcs12 {

namespace oids {
#define KEYVERA_PKCS12_OID(name, dotted)                          \
  const asn1::ObjectIdentifier& name() {                          \
    static const auto id = asn1::ObjectIdentifier::Parse(dotted); \
    return id;                                                    \
  }
KEYVERA_PKCS12_OID(pbeWithSHAAnd3KeyTripleDESCBC, "1.2.840.113549.1.12.1.3")
KEYVERA_PKCS12_OID(pbeWithSHAAnd40BitRC2CBC, "1.2.840.113549.1.12.1.6")
KEYVERA_PKCS12_OID(pbes2, "1.2.840.113549.1.5.13")
KEYVERA_PKCS12_OID(pbkdf2, "1.2.840.113549.1.5.12")
KEYVERA_PKCS12_OID(hmacWithSHA1, "1.2.840.113549.2.7")
KEYVERA_PKCS12_OID(hmacWithSHA256, "1.2.840.113549.2.9")
KEYVERA_PKCS12_OID(aes256CBC, "2.16.840.1.101.3.4.1.42")
KEYVERA_PKCS12_OID(sha1, "1.3.14.3.2.26")
KEYVERA_PKCS12_OID(sha256, "2.16.840.1.101.3.4.2.1")
KEYVERA_PKCS12_OID(dataContentType, "1.2.840.113549.1.7.1")
KEYVERA_PKCS12_OID(encryptedDataContentType, "1.2.840.113549.1.7.6")
KEYVERA_PKCS12_OID(friendlyName, "1.2.840.113549.1.9.20")
KEYVERA_PKCS12_OID(localKeyId, "1.2.840.113549.1.9.21")
KEYVERA_PKCS12_OID(microsoftCSPName, "1.3.6.1.4.1.311.17.1")
KEYVERA_PKCS12_OID(certTypeX509Certificate, "1.2.840.113549.1.9.22.1")
KEYVERA_PKCS12_OID(pkcs8ShroudedKeyBag, "1.2.840.113549.1.12.10.1.2")
KEYVERA_PKCS12_OID(certBag, "1.2.840.113549.1.12.10.1.3")
KEYVERA_PKCS12_OID(javaTrustedCertificate, "2.16.840.1.113894.746875.1.1")
#undef KEYVERA_PKCS12_OID
}  // namespace oids

namespace {

// Triple DES and AES-256 through OpenSSL, one block at a time; CBC chaining is ours.
class EvpBlockCipher final : public BlockCipher {
 public:
  EvpBlockCipher(const char* name, std::string_view key)
      : cipher_(EVP_CIPHER_fetch(nullptr, name, nullptr)),
        enc_(EVP_CIPHER_CTX_new()),
        dec_(EVP_CIPHER_CTX_new()) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (!cipher_ || !enc_ || !dec_ ||
        static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher_.get())) != key.size() ||
        EVP_EncryptInit_ex2(enc_.get(), cipher_.get(), k, nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(dec_.get(), cipher_.get(), k, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(enc_.get(), 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(dec_.get(), 0) != 1) {
      throw base::Error(base::sprintf("pkcs12: failed to set up %s: %s", name, ossl::lastError()));
    }
    blockSize_ = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher_.get()));
  }

  std::size_t BlockSize() const override { return blockSize_; }
  void Encrypt(std::uint8_t* dst, const std::uint8_t* src) const override {
    run(enc_.get(), dst, src);
  }
  void Decrypt(std::uint8_t* dst, const std::uint8_t* src) const override {
    run(dec_.get(), dst, src);
  }

 private:
  void run(EVP_CIPHER_CTX* ctx, std::uint8_t* dst, const std::uint8_t* src) const {
    int len = 0;
    if (EVP_CipherUpdate(ctx, dst, &len, src, static_cast<int>(blockSize_)) != 1 ||
        static_cast<std::size_t>(len) != blockSize_) {
      throw base::Error("pkcs12: block cipher failed: " + ossl::lastError());
    }
  }

  ossl::Cipher cipher_;
  ossl::CipherCtx enc_, dec_;
  std::size_t blockSize_ = 0;
};

class Rc2BlockCipher final : public BlockCipher {
 public:
  explicit Rc2BlockCipher(std::string_view key)
      : c_(internal::rc2::expandKey(key, static_cast<int>(key.size()) * 8)) {}
  ~Rc2BlockCipher() override { OPENSSL_cleanse(c_.k.data(), sizeof c_.k); }
  std::size_t BlockSize() const override { return internal::rc2::rc2Cipher::kBlockSize; }
  void Encrypt(std::uint8_t* dst, const std::uint8_t* src) const override { c_.Encrypt(dst, src); }
  void Decrypt(std::uint8_t* dst, const std::uint8_t* src) const override { c_.Decrypt(dst, src); }

 private:
  internal::rc2::rc2Cipher c_;
};

// A PKCS#12 password-based cipher: how its key and IV are derived and its block cipher made.
struct pbeCipher {
  std::size_t keySize;
  std::unique_ptr<BlockCipher> (*create)(std::string_view key);

  std::string deriveKey(std::string_view salt, std::string_view password, std::int64_t iterations,
                        WorkBudget* budget) const {
    return pbkdf("SHA1", 20, 64, salt, password, iterations, 1, keySize, budget);
  }
  std::string deriveIV(std::string_view salt, std::string_view password, std::int64_t iterations,
                       WorkBudget* budget) const {
    return pbkdf("SHA1", 20, 64, salt, password, iterations, 2, 8, budget);
  }
};

const pbeCipher shaWithTripleDESCBC{24, [](std::string_view key) -> std::unique_ptr<BlockCipher> {
                                      return std::make_unique<EvpBlockCipher>("DES-EDE3-ECB", key);
                                    }};
const pbeCipher shaWith40BitRC2CBC{5, [](std::string_view key) -> std::unique_ptr<BlockCipher> {
                                     return std::make_unique<Rc2BlockCipher>(key);
                                   }};

const EVP_MD* digestByName(const char* name) {
  // Fetched once per name; OpenSSL's fetched objects are safe to share between threads.
  static const ossl::Md sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
  static const ossl::Md sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  const EVP_MD* md = std::string_view(name) == "SHA1" ? sha1.get() : sha256.get();
  if (md == nullptr) {
    throw base::Error(base::sprintf("pkcs12: hash %s is not available", name));
  }
  return md;
}

std::string hashOnce(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    throw base::Error("pkcs12: hash failed: " + ossl::lastError());
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
           &len) == nullptr) {
    throw base::Error("pkcs12: HMAC failed: " + ossl::lastError());
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string cbcDecrypt(const BlockCipher& cipher, std::string_view iv, std::string_view data) {
  const std::size_t bs = cipher.BlockSize();
  std::string out(data.size(), '\0');
  std::string chain(iv);
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t off = 0; off < data.size(); off += bs) {
    cipher.Decrypt(o + off, in + off);
    for (std::size_t i = 0; i < bs; ++i) {
      o[off + i] ^= static_cast<std::uint8_t>(chain[i]);
    }
    chain.assign(data.substr(off, bs));
  }
  return out;
}

std::string cbcEncrypt(const BlockCipher& cipher, std::string_view iv, std::string_view data) {
  const std::size_t bs = cipher.BlockSize();
  std::string out(data.size(), '\0');
  std::string block(iv);
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  for (std::size_t off = 0; off < data.size(); off += bs) {
    for (std::size_t i = 0; i < bs; ++i) {
      block[i] = static_cast<char>(block[i] ^ data[off + i]);
    }
    cipher.Encrypt(o + off, reinterpret_cast<const std::uint8_t*>(block.data()));
    block.assign(out, off, bs);
  }
  return out;
}

struct PbeParams {
  std::string_view salt;
  std::int64_t iterations = 0;
};

PbeParams decodePbeParams(std::string_view der) {
  asn1::Element e = unmarshal(der);
  if (!e.is(asn1::kUniversal, asn1::tag::kSequence, true)) {
    throw base::Error("asn1: structure error: pbe parameters are not a sequence");
  }
  asn1::Reader seq(e.content);
  PbeParams p;
  p.salt = seq.octetString();
  p.iterations = seq.integer();
  return p;
}

CipherAndIV pbes2CipherFor(const AlgorithmIdentifier& algorithm, std::string_view password,
                           WorkBudget* budget) {
  asn1::Element params = unmarshal(algorithm.Parameters);
  if (!params.is(asn1::kUniversal, asn1::tag::kSequence, true)) {
    throw base::Error("asn1: structure error: PBES2 parameters are not a sequence");
  }
  asn1::Reader seq(params.content);
  AlgorithmIdentifier kdf = parseAlgorithmIdentifier(seq.next());
  AlgorithmIdentifier scheme = parseAlgorithmIdentifier(seq.next());
  if (kdf.Algorithm != oids::pbkdf2()) {
    throw NotImplementedError("kdf algorithm " + kdf.Algorithm.String() + " is not supported");
  }
  asn1::Element kdfParams = unmarshal(kdf.Parameters);
  if (!kdfParams.is(asn1::kUniversal, asn1::tag::kSequence, true)) {
    throw base::Error("asn1: structure error: PBKDF2 parameters are not a sequence");
  }
  asn1::Reader kp(kdfParams.content);
  asn1::Element salt = kp.next();
  std::int64_t iterations = kp.integer();
  kp.optional(asn1::kUniversal, asn1::tag::kInteger, false);  // key length: the scheme decides
  std::optional<AlgorithmIdentifier> prf;
  if (!kp.empty()) {
    prf = parseAlgorithmIdentifier(kp.next());
  }
  if (!salt.is(asn1::kUniversal, asn1::tag::kOctetString, false)) {
    throw base::Error("pkcs12: only octet string salts are supported for pbkdf2");
  }
  const char* prfHash = "SHA1";
  if (prf && prf->Algorithm == oids::hmacWithSHA256()) {
    prfHash = "SHA256";
  } else if (prf && prf->Algorithm != oids::hmacWithSHA1()) {
    throw NotImplementedError("prf algorithm " + prf->Algorithm.String() + " is not supported");
  }
  if (scheme.Algorithm != oids::aes256CBC()) {
    throw NotImplementedError("pbes2 algorithm " + scheme.Algorithm.String() + " is not supported");
  }
  std::string_view iv;
  if (!scheme.Parameters.empty()) {
    std::string_view rest = scheme.Parameters;
    asn1::Element ivElement = asn1::readElement(rest);
    if (ivElement.is(asn1::kUniversal, asn1::tag::kOctetString, false)) {
      iv = ivElement.content;
    }
  }
  if (iv.size() != 16) {
    throw base::Error("pkcs12: AES-256-CBC parameters must be a 16-byte initialization vector");
  }
  checkIterations(iterations);
  std::string key(32, '\0');
  ossl::Wipe wipeKey(key);
  if (budget != nullptr) {
    // One run of the iterations per output block of the PRF.
    const std::int64_t blocks = prfHash == std::string_view("SHA1") ? 2 : 1;
    budget->charge(iterations * blocks);
  }
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.content.data()),
                        static_cast<int>(salt.content.size()), static_cast<int>(iterations),
                        digestByName(prfHash), static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw base::Error("pkcs12: PBKDF2 failed: " + ossl::lastError());
  }
  return CipherAndIV{std::make_unique<EvpBlockCipher>("AES-256-ECB", key), std::string(iv)};
}

}  // namespace

void WorkBudget::charge(std::int64_t iterations) {
  if (iterations > remaining_) {
    remaining_ = 0;
    throw base::Error(base::sprintf(
        "pkcs12: the file needs more than %d key-derivation iterations in all", limit_));
  }
  remaining_ -= iterations;
}

void checkIterations(std::int64_t iterations) {
  if (iterations < 1) {
    throw base::Error(base::sprintf("pkcs12: iteration count %d is below 1", iterations));
  }
  if (iterations > kMaxIterations) {
    throw base::Error(base::sprintf("pkcs12: iteration count %d exceeds the limit of %d",
                                    iterations, kMaxIterations));
  }
}

asn1::Element unmarshal(std::string_view der) {
  asn1::Element e = asn1::readElement(der);
  if (!der.empty()) {
    throw base::Error("pkcs12: trailing data found");
  }
  return e;
}

AlgorithmIdentifier parseAlgorithmIdentifier(const asn1::Element& e) {
  if (!e.is(asn1::kUniversal, asn1::tag::kSequence, true)) {
    throw base::Error("asn1: structure error: algorithm identifier is not a sequence");
  }
  asn1::Reader seq(e.content);
  AlgorithmIdentifier out;
  out.Algorithm = seq.oid();
  if (!seq.empty()) {
    out.Parameters = seq.next().full;
  }
  return out;
}

std::string bmpString(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2 + 2);
  for (std::size_t pos = 0; pos < utf8.size();) {
    auto [rune, size] = base::utf8::decodeRune(utf8, pos);
    pos += size;
    if (rune > 0xFFFF) {
      throw base::Error("pkcs12: string contains characters that cannot be encoded in UCS-2");
    }
    out += static_cast<char>(rune >> 8);
    out += static_cast<char>(rune & 0xff);
  }
  out.append(2, '\0');
  return out;
}

std::string decodeBMPString(std::string_view bmp) {
  if (bmp.size() % 2 != 0) {
    throw base::Error("pkcs12: odd-length BMP string");
  }
  if (bmp.size() >= 2 && bmp[bmp.size() - 1] == 0 && bmp[bmp.size() - 2] == 0) {
    bmp.remove_suffix(2);
  }
  std::u16string units;
  units.reserve(bmp.size() / 2);
  for (std::size_t i = 0; i < bmp.size(); i += 2) {
    units.push_back(static_cast<char16_t>((static_cast<std::uint8_t>(bmp[i]) << 8) |
                                          static_cast<std::uint8_t>(bmp[i + 1])));
  }
  return base::utf8::fromUtf16(units);
}

std::string fillWithRepeats(std::string_view pattern, std::size_t v) {
  if (pattern.empty()) {
    return {};
  }
  std::size_t outputLen = v * ((pattern.size() + v - 1) / v);
  std::string out;
  out.reserve(outputLen);
  while (out.size() < outputLen) {
    out += pattern.substr(0, outputLen - out.size());
  }
  return out;
}

std::string pbkdf(const char* hash, int u, int v, std::string_view salt, std::string_view password,
                  std::int64_t iterations, std::uint8_t id, std::size_t size, WorkBudget* budget) {
  checkIterations(iterations);
  const EVP_MD* md = digestByName(hash);
  const auto uz = static_cast<std::size_t>(u);
  const auto vz = static_cast<std::size_t>(v);
  if (budget != nullptr) {
    budget->charge(iterations * static_cast<std::int64_t>((size + uz - 1) / uz));
  }
  std::string d(vz, static_cast<char>(id));
  std::string i = fillWithRepeats(salt, vz) + fillWithRepeats(password, vz);
  ossl::Wipe wipeI(i);
  std::string out;
  const std::size_t c = (size + uz - 1) / uz;
  for (std::size_t round = 1; round <= c; ++round) {
    std::string a = hashOnce(md, d + i);
    for (std::int64_t n = 1; n < iterations; ++n) {
      a = hashOnce(md, a);
    }
    out += a;
    if (round == c) {
      break;
    }
    std::string b;
    while (b.size() < vz) {
      b += a;
    }
    b.resize(vz);
    // Each v-byte block of I becomes (Ij + B + 1) mod 2^(8v).
    for (std::size_t off = 0; off < i.size(); off += vz) {
      unsigned carry = 1;
      for (std::size_t k = vz; k-- > 0;) {
        unsigned sum =
            static_cast<std::uint8_t>(i[off + k]) + static_cast<std::uint8_t>(b[k]) + carry;
        i[off + k] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
      }
    }
    ossl::cleanse(a);
    ossl::cleanse(b);
  }
  out.resize(size);
  return out;
}

CipherAndIV pbeCipherFor(const AlgorithmIdentifier& algorithm, std::string_view password,
                         WorkBudget* budget) {
  const pbeCipher* pbe = nullptr;
  if (algorithm.Algorithm == oids::pbeWithSHAAnd3KeyTripleDESCBC()) {
    pbe = &shaWithTripleDESCBC;
  } else if (algorithm.Algorithm == oids::pbeWithSHAAnd40BitRC2CBC()) {
    pbe = &shaWith40BitRC2CBC;
  } else if (algorithm.Algorithm == oids::pbes2()) {
    std::string text = decodeBMPString(password);
    ossl::Wipe wipeText(text);
    return pbes2CipherFor(algorithm, text, budget);
  } else {
    throw NotImplementedError("algorithm " + algorithm.Algorithm.String() + " is not supported");
  }
  PbeParams params = decodePbeParams(algorithm.Parameters);
  std::string key = pbe->deriveKey(params.salt, password, params.iterations, budget);
  ossl::Wipe wipeKey(key);
  std::string iv = pbe->deriveIV(params.salt, password, params.iterations, budget);
  return CipherAndIV{pbe->create(key), std::move(iv)};
}

std::string pbDecrypt(const decryptable& info, std::string_view password, WorkBudget& budget) {
  CipherAndIV c = pbeCipherFor(info.Algorithm(), password, &budget);
  std::string_view encrypted = info.Data();
  const std::size_t bs = c.cipher->BlockSize();
  if (encrypted.empty()) {
    throw base::Error("pkcs12: empty encrypted data");
  }
  if (encrypted.size() % bs != 0) {
    throw base::Error("pkcs12: input is not a multiple of the block size");
  }
  std::string plain = cbcDecrypt(*c.cipher, c.iv, encrypted);
  auto n = static_cast<std::uint8_t>(plain.back());
  bool ok = n >= 1 && n <= bs && n <= plain.size();
  for (std::size_t i = 0; ok && i < n; ++i) {
    ok = static_cast<std::uint8_t>(plain[plain.size() - 1 - i]) == n;
  }
  if (!ok) {
    ossl::cleanse(plain);
    throw base::Error("pkcs12: decryption error, incorrect padding");
  }
  plain.resize(plain.size() - n);
  return plain;
}

std::string pbEncrypt(const AlgorithmIdentifier& algorithm, std::string_view plaintext,
                      std::string_view password) {
  CipherAndIV c = pbeCipherFor(algorithm, password);
  const std::size_t bs = c.cipher->BlockSize();
  std::string padded(plaintext);
  ossl::Wipe wipePadded(padded);
  std::size_t n = bs - plaintext.size() % bs;
  padded.append(n, static_cast<char>(n));
  return cbcEncrypt(*c.cipher, c.iv, padded);
}

std::string computeMac(const asn1::ObjectIdentifier& digestAlgorithm, std::string_view macSalt,
                       std::int64_t iterations, std::string_view message, std::string_view password,
                       WorkBudget* budget) {
  const char* hash = nullptr;
  int size = 0;
  if (digestAlgorithm == oids::sha1()) {
    hash = "SHA1";
    size = 20;
  } else if (digestAlgorithm == oids::sha256()) {
    hash = "SHA256";
    size = 32;
  } else {
    throw NotImplementedError("unknown digest algorithm: " + digestAlgorithm.String());
  }
  std::string key = pbkdf(hash, size, 64, macSalt, password, iterations, 3,
                          static_cast<std::size_t>(size), budget);
  ossl::Wipe wipeKey(key);
  return hmac(digestByName(hash), key, message);
}

void verifyMac(const MacData& mac, std::string_view message, std::string_view password,
               WorkBudget& budget) {
  std::string expected =
      computeMac(mac.Algorithm.Algorithm, mac.MacSalt, mac.Iterations, message, password, &budget);
  if (expected.size() != mac.Digest.size() ||
      CRYPTO_memcmp(expected.data(), mac.Digest.data(), expected.size()) != 0) {
    throw IncorrectPasswordError();
  }
}

RandomSource CryptoRandom() {
  return [](std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
      throw base::Error("failed to read random bytes: " + ossl::lastError());
    }
    return out;
  };
}

}  // namespace keyvera::pkg::crypto::pkcs12
