#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/crypto/asn1/der.hpp"
#include "pkg/crypto/pem.hpp"
#include "pkg/crypto/pkcs12/pkcs12.hpp"

// Building blocks shared by the PKCS#12 decoder and the trust-store encoder.
namespace keyvera::pkg::crypto::pkcs12 {

namespace oids {
const asn1::ObjectIdentifier& pbeWithSHAAnd3KeyTripleDESCBC();
const asn1::ObjectIdentifier& pbeWithSHAAnd40BitRC2CBC();
const asn1::ObjectIdentifier& pbes2();
const asn1::ObjectIdentifier& pbkdf2();
const asn1::ObjectIdentifier& hmacWithSHA1();
const asn1::ObjectIdentifier& hmacWithSHA256();
const asn1::ObjectIdentifier& aes256CBC();
const asn1::ObjectIdentifier& sha1();
const asn1::ObjectIdentifier& sha256();
const asn1::ObjectIdentifier& dataContentType();
const asn1::ObjectIdentifier& encryptedDataContentType();
const asn1::ObjectIdentifier& friendlyName();
const asn1::ObjectIdentifier& localKeyId();
const asn1::ObjectIdentifier& microsoftCSPName();
const asn1::ObjectIdentifier& certTypeX509Certificate();
const asn1::ObjectIdentifier& pkcs8ShroudedKeyBag();
const asn1::ObjectIdentifier& certBag();
const asn1::ObjectIdentifier& javaTrustedCertificate();
}  // namespace oids

// Iteration counts below 1 are refused and counts above this are refused too: a hostile file
// must not keep a TLS handshake busy for minutes.
inline constexpr std::int64_t kMaxIterations = 1'000'000;
void checkIterations(std::int64_t iterations);

// The key-derivation work that one decoding may do in all, in hash iterations: ten derivations
// at the limit above. Without it a file of many bags, each within the limit, keeps its caller (a
// TLS handshake, which no time-out reaches) busy for an hour.
inline constexpr std::int64_t kMaxDecodeWork = 10 * kMaxIterations;

class WorkBudget {
 public:
  explicit WorkBudget(std::int64_t limit) : limit_(limit), remaining_(limit) {}
  // Takes `iterations` from the budget before they are run; throws once it would be overdrawn.
  void charge(std::int64_t iterations);

 private:
  std::int64_t limit_;
  std::int64_t remaining_;
};

// Decodes exactly one element; bytes after it give "pkcs12: trailing data found".
asn1::Element unmarshal(std::string_view der);

// UCS-2 big-endian with a two-zero-byte terminator.
std::string bmpString(std::string_view utf8);
std::string decodeBMPString(std::string_view bmp);

// The PKCS#12 key derivation (RFC 7292 appendix B.2). `hash` is "SHA1" or "SHA256"; u is the
// hash's output size, v its block size. Here and below, a given `budget` is charged with the
// hash iterations before they run; without one only the per-derivation limit applies.
std::string pbkdf(const char* hash, int u, int v, std::string_view salt, std::string_view password,
                  std::int64_t iterations, std::uint8_t id, std::size_t size,
                  WorkBudget* budget = nullptr);
std::string fillWithRepeats(std::string_view pattern, std::size_t v);

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual std::size_t BlockSize() const = 0;
  virtual void Encrypt(std::uint8_t* dst, const std::uint8_t* src) const = 0;
  virtual void Decrypt(std::uint8_t* dst, const std::uint8_t* src) const = 0;
};

struct AlgorithmIdentifier {
  asn1::ObjectIdentifier Algorithm;
  std::string_view Parameters;  // full encoding of the parameters; empty when absent
};
AlgorithmIdentifier parseAlgorithmIdentifier(const asn1::Element& e);

// An encrypted record: its algorithm and its ciphertext.
class decryptable {
 public:
  virtual ~decryptable() = default;
  virtual const AlgorithmIdentifier& Algorithm() const = 0;
  virtual std::string_view Data() const = 0;
};

struct CipherAndIV {
  std::unique_ptr<BlockCipher> cipher;
  std::string iv;
};
CipherAndIV pbeCipherFor(const AlgorithmIdentifier& algorithm, std::string_view password,
                         WorkBudget* budget = nullptr);
std::string pbDecrypt(const decryptable& info, std::string_view password, WorkBudget& budget);
// PKCS#7-padded CBC encryption under a PKCS#12 password-based algorithm.
std::string pbEncrypt(const AlgorithmIdentifier& algorithm, std::string_view plaintext,
                      std::string_view password);

struct MacData {
  AlgorithmIdentifier Algorithm;
  std::string_view Digest;
  std::string_view MacSalt;
  std::int64_t Iterations = 1;
};
void verifyMac(const MacData& mac, std::string_view message, std::string_view password,
               WorkBudget& budget);
std::string computeMac(const asn1::ObjectIdentifier& digestAlgorithm, std::string_view macSalt,
                       std::int64_t iterations, std::string_view message, std::string_view password,
                       WorkBudget* budget = nullptr);

struct Pkcs12Attribute {
  asn1::ObjectIdentifier Id;
  asn1::Element Value;  // the SET
};

struct SafeBag {
  asn1::ObjectIdentifier Id;
  asn1::Element Value;  // the [0] element; its content is the inner bag's full encoding
  std::vector<Pkcs12Attribute> Attributes;
};

// The bags of a file and the password that passed the MAC check. The bags point into the caller's
// data and into `plaintexts`. `budget` is what is left of the decoding's work budget for the bags.
struct SafeContents {
  std::vector<SafeBag> bags;
  std::string password;
  std::vector<std::unique_ptr<std::string>> plaintexts;
  WorkBudget budget{kMaxDecodeWork};
  SafeContents() = default;
  SafeContents(SafeContents&&) = default;
  SafeContents& operator=(SafeContents&&) = default;
  ~SafeContents();
};
SafeContents getSafeContents(std::string_view p12Data, std::string_view password);

PemBlock convertBag(const SafeBag& bag, std::string_view password, WorkBudget& budget);
std::pair<std::string, std::string> convertAttribute(const Pkcs12Attribute& attribute);
std::string decodeCertBag(std::string_view certBagBytes);

}  // namespace keyvera::pkg::crypto::pkcs12
