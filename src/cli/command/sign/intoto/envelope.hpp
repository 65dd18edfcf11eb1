#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/types/codec.hpp"
#include "api/types/keypairs.hpp"
#include "base/ossl.hpp"
#include "cli/context.hpp"

// DSSE envelopes (version 1): signing through the service, verifying with a public key.
namespace keyvera::cli::command::sign::intoto {

inline constexpr std::string_view kPayloadType = "application/vnd.in-toto+json";

struct Signature {
  std::string KeyID;
  std::string Sig;  // base64, as it stands in the envelope
  friend bool operator==(const Signature&, const Signature&) = default;
};

struct Envelope {
  std::string PayloadType;
  std::string Payload;  // base64, as it stands in the envelope
  std::vector<Signature> Signatures;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

struct AcceptedKey {
  base::ossl::Pkey Public;
  std::string KeyID;
  Signature Sig;
};

// DSSE's pre-authentication encoding of a payload.
std::string pae(std::string_view payloadType, std::string_view payload);

// The envelope's JSON indented by two blanks, without a final line feed.
std::string marshalEnvelope(const Envelope& envelope);

// The envelope of a signed file; nullopt when the file holds JSON null.
std::optional<Envelope> deserializeJSON(std::string_view bytes);

// Standard base64, else URL-safe base64 (both padded); nullopt when neither reads.
std::optional<std::string> b64Decode(std::string_view text);

class EnvelopeSigner {
 public:
  explicit EnvelopeSigner(Context& ctx) : ctx_(ctx) {}

  // Signs the payload with the keypair: the envelope with one signature entry.
  Envelope SignPayload(std::string_view payloadType, std::string_view payload,
                       const std::string& hashAlgorithm, const std::string& keypairId);
  // (key ID, signature bytes) over data.
  std::pair<std::string, std::string> Sign(std::string_view data, const std::string& hashAlgorithm,
                                           const std::string& keypairId);

  // The verifying operations use the public key handed over last.
  void setPublicKey(base::ossl::Pkey key) { publicKey_ = std::move(key); }
  std::vector<AcceptedKey> VerifyPayload(const std::optional<Envelope>& envelope,
                                         const std::string& hashAlgorithm);
  std::vector<AcceptedKey> VerifyPayloadEcdsa2(const std::optional<Envelope>& envelope,
                                               const std::string& hashAlgorithm);

 private:
  std::vector<AcceptedKey> verify(const std::optional<Envelope>& envelope,
                                  const std::string& hashAlgorithm, bool ecdsa);

  Context& ctx_;
  base::ossl::Pkey publicKey_;
};

// RSA PKCS#1 v1.5 and ECDSA (DER) checks of a signature over data hashed with hashAlgorithm.
void verifySignature(EVP_PKEY* key, std::string_view data, std::string_view signature,
                     const std::string& hashAlgorithm);
void verifySignatureEcdsa(EVP_PKEY* key, std::string_view data, std::string_view signature,
                          const std::string& hashAlgorithm);

// "PEM" when the first line, lower-cased, begins with "-----begin " and ends with "-----".
std::string getFileFormatFromBytes(std::string_view bytes);
// The content of the first PEM block.
std::string decodePEMPublicKeyFile(std::string_view bytes);
// The key kind ("RSA" or "ECDSA") and key of a PEM or DER public-key file.
std::pair<std::string, base::ossl::Pkey> getPublicKey(const std::string& path);

void verifySignatureWithKeypair(Context& ctx, const api::types::Keypair& keypair,
                                const std::optional<Envelope>& envelope,
                                const std::string& hashAlgorithm);

}  // namespace keyvera::cli::command::sign::intoto

namespace keyvera::api::types {
template <>
struct Schema<cli::command::sign::intoto::Signature> {
  using S = cli::command::sign::intoto::Signature;
  static constexpr std::string_view name = "Signature";
  static constexpr auto fields =
      std::make_tuple(always("keyid", &S::KeyID), always("sig", &S::Sig));
};
template <>
struct Schema<cli::command::sign::intoto::Envelope> {
  using E = cli::command::sign::intoto::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields =
      std::make_tuple(always("payloadType", &E::PayloadType), always("payload", &E::Payload),
                      always("signatures", &E::Signatures));
};
}  // namespace keyvera::api::types
