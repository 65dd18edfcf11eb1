#include "pkg/crypto/hash.hpp"

#include <map>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "pkg/crypto/ossl.hpp"

namespace keyvera::pkg::crypto {
namespace {

// A hash computed by OpenSSL.
class EvpHash final : public Hash {
 public:
  explicit EvpHash(const char* name) : md_(EVP_MD_fetch(nullptr, name, nullptr)) {
    if (!md_) {
      throw base::Error("failed to create hash: " + ossl::lastError());
    }
    Reset();
  }

  std::size_t Write(std::string_view bytes) override {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
      throw base::Error("failed to hash data: " + ossl::lastError());
    }
    return bytes.size();
  }

  std::string Sum() const override {
    // Finished on a copy, so that writing may go on; the copy's context is kept for the next sum.
    if (!scratch_) {
      scratch_.reset(EVP_MD_CTX_new());
    }
    std::string out(static_cast<std::size_t>(EVP_MD_get_size(md_.get())), '\0');
    unsigned int len = 0;
    if (!scratch_ || EVP_MD_CTX_copy_ex(scratch_.get(), ctx_.get()) != 1 ||
        EVP_DigestFinal_ex(scratch_.get(), reinterpret_cast<unsigned char*>(out.data()), &len) !=
            1) {
      throw base::Error("failed to finish hash: " + ossl::lastError());
    }
    out.resize(len);
    return out;
  }

  void Reset() override {
    // The context is started again in place: a listing hashes thousands of certificates.
    if (!ctx_) {
      ctx_.reset(EVP_MD_CTX_new());
    }
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) != 1) {
      throw base::Error("failed to create hash: " + ossl::lastError());
    }
  }

  int Size() const override { return EVP_MD_get_size(md_.get()); }
  int BlockSize() const override { return EVP_MD_get_block_size(md_.get()); }

 private:
  ossl::Md md_;
  ossl::MdCtx ctx_;
  mutable ossl::MdCtx scratch_;
};

// The hash registry: constructors by hash id, SHA-3 included.
const std::map<int, const char*>& hashRegistry() {
  static const std::map<int, const char*> registry = {
      {hashid::kSHA1, "SHA1"},         {hashid::kSHA224, "SHA2-224"},
      {hashid::kSHA256, "SHA2-256"},   {hashid::kSHA384, "SHA2-384"},
      {hashid::kSHA512, "SHA2-512"},   {hashid::kSHA3_224, "SHA3-224"},
      {hashid::kSHA3_256, "SHA3-256"}, {hashid::kSHA3_384, "SHA3-384"},
      {hashid::kSHA3_512, "SHA3-512"},
  };
  return registry;
}

std::string hexBytes(std::string_view hex) {
  std::string out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return out;
}

// DigestInfo headers that precede the digest in PKCS#1 v1.5 signatures, keyed by hash id.
const std::map<int, std::string>& digestInfoPrefixes() {
  static const std::map<int, std::string> prefixes = {
      {hashid::kSHA1, hexBytes("3021300906052b0e03021a05000414")},
      {hashid::kSHA224, hexBytes("302d300d06096086480165030402040500041c")},
      {hashid::kSHA256, hexBytes("3031300d060960864801650304020105000420")},
      {hashid::kSHA384, hexBytes("3041300d060960864801650304020205000430")},
      {hashid::kSHA512, hexBytes("3051300d060960864801650304020305000440")},
      {hashid::kSHA3_256, hexBytes("3031300d060960864801650304020805000420")},
      {hashid::kSHA3_384, hexBytes("3041300d060960864801650304020905000430")},
      {hashid::kSHA3_512, hexBytes("3051300d060960864801650304020a05000440")},
  };
  return prefixes;
}

HashAlgorithm record(int id, std::string name, std::uint64_t mechanism, std::string_view oid) {
  HashAlgorithm h;
  h.HashID = id;
  h.Name = std::move(name);
  h.Pkcs11Mechanism = mechanism;
  if (!oid.empty()) {
    h.OID = asn1::ObjectIdentifier::Parse(oid);
  }
  auto it = digestInfoPrefixes().find(id);
  if (it != digestInfoPrefixes().end()) {
    h.DigestInfoPrefix = it->second;
  }
  return h;
}

}  // namespace

std::size_t digest::Write(std::string_view bytes) {
  buffer_ += bytes;
  return bytes.size();
}

std::unique_ptr<Hash> NoopHash() {
  return std::make_unique<digest>();
}

std::unique_ptr<Hash> NewHashByID(int hashID) {
  auto it = hashRegistry().find(hashID);
  if (it == hashRegistry().end()) {
    return nullptr;
  }
  return std::make_unique<EvpHash>(it->second);
}

std::unique_ptr<Hash> HashAlgorithm::New() const {
  if (Name == "NONE") {
    return NoopHash();
  }
  auto h = NewHashByID(HashID);
  if (!h) {
    throw base::Error("unknown hash algorithm " + Name);
  }
  return h;
}

const std::vector<HashAlgorithm>& HashAlgorithms() {
  // Built once, on first use, and read-only afterwards (static initialisation is thread-safe).
  static const std::vector<HashAlgorithm> table = {
      record(hashid::kNone, "NONE", 0, ""),
      record(hashid::kSHA1, "SHA1", 0x220, "1.3.14.3.2.26"),
      record(hashid::kSHA224, "SHA-224", 0x255, "2.16.840.1.101.3.4.2.4"),
      record(hashid::kSHA256, "SHA-256", 0x250, "2.16.840.1.101.3.4.2.1"),
      record(hashid::kSHA384, "SHA-384", 0x260, "2.16.840.1.101.3.4.2.2"),
      record(hashid::kSHA512, "SHA-512", 0x270, "2.16.840.1.101.3.4.2.3"),
      record(hashid::kSHA3_224, "SHA3-224", 0x2B5, "2.16.840.1.101.3.4.2.7"),
      record(hashid::kSHA3_256, "SHA3-256", 0x2B0, "2.16.840.1.101.3.4.2.8"),
      record(hashid::kSHA3_384, "SHA3-384", 0x2C0, "2.16.840.1.101.3.4.2.9"),
      record(hashid::kSHA3_512, "SHA3-512", 0x2D0, "2.16.840.1.101.3.4.2.10"),
  };
  return table;
}

const HashAlgorithm* HashAlgFromName(std::string_view name) {
  std::string upper = base::toUpper(base::trimSpace(name));
  if (upper.empty()) {
    return nullptr;
  }
  static const std::map<std::string, int, std::less<>> spellings = {
      {"NONE", 0},     {"SHA1", 1},     {"SHA224", 2},   {"SHA-224", 2},  {"SHA256", 3},
      {"SHA-256", 3},  {"SHA384", 4},   {"SHA-384", 4},  {"SHA512", 5},   {"SHA-512", 5},
      {"SHA3-224", 6}, {"SHA3_224", 6}, {"SHA3-256", 7}, {"SHA3_256", 7}, {"SHA3-384", 8},
      {"SHA3_384", 8}, {"SHA3-512", 9}, {"SHA3_512", 9},
  };
  auto it = spellings.find(upper);
  if (it == spellings.end()) {
    return nullptr;
  }
  return &HashAlgorithms()[static_cast<std::size_t>(it->second)];
}

}  // namespace keyvera::pkg::crypto
