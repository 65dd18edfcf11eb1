#include "cli/command/sign/intoto/envelope.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <string>

#include "api/types/record_codec.hpp"
#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/sign/digest.hpp"
#include "client/context.hpp"
#include "pkg/crypto/hash.hpp"
#include "pkg/crypto/pem.hpp"
#include "pkg/crypto/x509/public_key.hpp"

namespace keyvera::api::types {
KEYVERA_JSON_RECORD(cli::command::sign::intoto::Signature);
KEYVERA_JSON_RECORD(cli::command::sign::intoto::Envelope);
}  // namespace keyvera::api::types

namespace keyvera::cli::command::sign::intoto {

namespace {

namespace ossl = base::ossl;
namespace crypto = pkg::crypto;

// The digest of data under a hash name of the table; NONE passes the data through.
std::optional<std::string> hashData(std::string_view data, const std::string& hashAlgorithm) {
  const crypto::HashAlgorithm* alg = crypto::HashAlgFromName(hashAlgorithm);
  if (alg == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<crypto::Hash> hash = alg->New();
  hash->Write(data);
  return hash->Sum();
}

const char* opensslDigestName(int hashID) {
  switch (hashID) {
    case crypto::hashid::kSHA1:
      return "SHA1";
    case crypto::hashid::kSHA224:
      return "SHA224";
    case crypto::hashid::kSHA256:
      return "SHA256";
    case crypto::hashid::kSHA384:
      return "SHA384";
    case crypto::hashid::kSHA512:
      return "SHA512";
    case crypto::hashid::kSHA3_224:
      return "SHA3-224";
    case crypto::hashid::kSHA3_256:
      return "SHA3-256";
    case crypto::hashid::kSHA3_384:
      return "SHA3-384";
    case crypto::hashid::kSHA3_512:
      return "SHA3-512";
    default:
      return nullptr;
  }
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

void appendIndentedString(std::string& out, std::string_view key, std::string_view value,
                          std::string_view indent) {
  out += indent;
  base::appendJsonString(out, key, true);
  out += ": ";
  base::appendJsonString(out, value, true);
}

}  // namespace

std::string pae(std::string_view payloadType, std::string_view payload) {
  std::string out =
      base::sprintf("DSSEv1 %d %s %d ", payloadType.size(), payloadType, payload.size());
  out.reserve(out.size() + payload.size());
  out += payload;
  return out;
}

std::string marshalEnvelope(const Envelope& envelope) {
  std::string out;
  out.reserve(envelope.Payload.size() + 256);
  out += "{\n";
  appendIndentedString(out, "payloadType", envelope.PayloadType, "  ");
  out += ",\n";
  appendIndentedString(out, "payload", envelope.Payload, "  ");
  out += ",\n  \"signatures\": ";
  if (envelope.Signatures.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < envelope.Signatures.size(); ++i) {
      out += "    {\n";
      appendIndentedString(out, "keyid", envelope.Signatures[i].KeyID, "      ");
      out += ",\n";
      appendIndentedString(out, "sig", envelope.Signatures[i].Sig, "      ");
      out += "\n    }";
      out += i + 1 < envelope.Signatures.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

std::optional<Envelope> deserializeJSON(std::string_view bytes) {
  std::optional<Envelope> envelope;
  api::types::unmarshal(bytes, envelope);
  return envelope;
}

std::optional<std::string> b64Decode(std::string_view text) {
  if (std::optional<std::string> decoded = base::base64Decode(text)) {
    return decoded;
  }
  // The URL-safe alphabet with its padding.
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/') {
      return std::nullopt;
    }
  }
  return base::base64Decode(standard);
}

std::pair<std::string, std::string> EnvelopeSigner::Sign(std::string_view data,
                                                         const std::string& hashAlgorithm,
                                                         const std::string& keypairId) {
  const api::types::Keypair keypair =
      ctx_.Client()->GetKeypair(client::Context::Background(), keypairId);
  if (keypair.KeyAlg == "RSA" && base::hasPrefix(base::toLower(hashAlgorithm), "sha3")) {
    throw base::Error("SHA3 hash algorithm signing is not supported for RSA keys");
  }
  const std::optional<std::string> digest = hashData(data, hashAlgorithm);
  if (!digest) {
    throw base::Error(base::sprintf("unsupported hash algorithm: %s", hashAlgorithm));
  }
  const std::string sigAlg = base::sprintf("%sWith%s", hashAlgorithm, keypair.KeyAlg);
  try {
    api::types::SignResponse response =
        ctx_.Client()->Sign(client::Context::Background(), keypair.ID, sigAlg, *digest);
    return {"", std::move(response.Signature)};
  } catch (...) {
    throw base::Error("failed to perform signature", std::current_exception());
  }
}

Envelope EnvelopeSigner::SignPayload(std::string_view payloadType, std::string_view payload,
                                     const std::string& hashAlgorithm,
                                     const std::string& keypairId) {
  auto [keyId, signature] = Sign(pae(payloadType, payload), hashAlgorithm, keypairId);
  Envelope envelope;
  envelope.PayloadType = std::string(payloadType);
  envelope.Payload = base::base64Encode(payload);
  envelope.Signatures.push_back({std::move(keyId), base::base64Encode(signature)});
  return envelope;
}

std::vector<AcceptedKey> EnvelopeSigner::VerifyPayload(const std::optional<Envelope>& envelope,
                                                       const std::string& hashAlgorithm) {
  return verify(envelope, hashAlgorithm, false);
}

std::vector<AcceptedKey> EnvelopeSigner::VerifyPayloadEcdsa2(
    const std::optional<Envelope>& envelope, const std::string& hashAlgorithm) {
  return verify(envelope, hashAlgorithm, true);
}

std::vector<AcceptedKey> EnvelopeSigner::verify(const std::optional<Envelope>& envelope,
                                                const std::string& hashAlgorithm, bool ecdsa) {
  if (!envelope) {
    throw base::Error("cannot verify a nil envelope");
  }
  if (envelope->Signatures.empty()) {
    throw base::Error("no signatures found");
  }
  std::string payload;
  if (std::optional<std::string> decoded = b64Decode(envelope->Payload)) {
    payload = std::move(*decoded);
  } else {
    ctx_.Out() << "b64decoder error unable to base64 decode payload (is payload in the right "
                  "format?)\n";
  }
  const std::string paeBytes = pae(envelope->PayloadType, payload);
  // Only the first entry counts: an envelope is accepted when it verifies.
  const Signature& entry = envelope->Signatures.front();
  const std::optional<std::string> signature = b64Decode(entry.Sig);
  if (!signature) {
    throw base::Error(
        ecdsa ? "could not decode base64 signature" : "failed to base64 decode the signature",
        std::make_exception_ptr(base::Error(base64Fault(entry.Sig))));
  }
  if (ecdsa) {
    verifySignatureEcdsa(publicKey_.get(), paeBytes, *signature, hashAlgorithm);
  } else {
    verifySignature(publicKey_.get(), paeBytes, *signature, hashAlgorithm);
  }
  std::vector<AcceptedKey> accepted;
  accepted.push_back({ossl::upRef(publicKey_.get()), entry.KeyID, entry});
  return accepted;
}

void verifySignature(EVP_PKEY* key, std::string_view data, std::string_view signature,
                     const std::string& hashAlgorithm) {
  const crypto::HashAlgorithm* alg = crypto::HashAlgFromName(hashAlgorithm);
  if (alg == nullptr) {
    throw base::Error("invalid hash algorithm: Provide a valid hash algorithm");
  }
  const std::optional<std::string> digest = hashData(data, hashAlgorithm);
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
  ossl::Md md;
  if (ok && opensslDigestName(alg->HashID) != nullptr) {
    md.reset(EVP_MD_fetch(nullptr, opensslDigestName(alg->HashID), nullptr));
    ok = md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md.get()) == 1;
  }
  ok = ok && EVP_PKEY_verify(ctx.get(), bytes(signature), signature.size(), bytes(*digest),
                             digest->size()) == 1;
  ERR_clear_error();
  if (!ok) {
    throw base::Error("failed to verify signature",
                      std::make_exception_ptr(base::Error("crypto/rsa: verification error")));
  }
}

void verifySignatureEcdsa(EVP_PKEY* key, std::string_view data, std::string_view signature,
                          const std::string& hashAlgorithm) {
  if (crypto::HashAlgFromName(hashAlgorithm) == nullptr) {
    throw base::Error("invalid hash algorithm: provide a valid hash algorithm");
  }
  const std::optional<std::string> digest = hashData(data, hashAlgorithm);
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), bytes(signature), signature.size(), bytes(*digest),
                                  digest->size()) == 1;
  ERR_clear_error();
  if (!ok) {
    throw base::Error("failed to verify signature",
                      std::make_exception_ptr(base::Error("ecdsa verification unsuccessful")));
  }
}

std::string getFileFormatFromBytes(std::string_view bytes) {
  std::string_view firstLine = bytes.substr(0, bytes.find('\n'));
  // A key file written with CRLF line ends is still PEM.
  if (!firstLine.empty() && firstLine.back() == '\r') {
    firstLine.remove_suffix(1);
  }
  const std::string lower = base::toLower(firstLine);
  const bool pem = base::hasPrefix(lower, "-----begin ") && lower.size() >= 16 &&
                   lower.compare(lower.size() - 5, 5, "-----") == 0;
  return pem ? "PEM" : "DER";
}

std::string decodePEMPublicKeyFile(std::string_view bytes) {
  std::string_view rest = bytes;
  std::optional<crypto::PemBlock> block = crypto::DecodePEM(rest);
  if (!block) {
    throw base::Error("failed to decode PEM block");
  }
  return std::move(block->Bytes);
}

namespace {

ossl::Pkey pkeyFromDer(std::string_view der) {
  const unsigned char* p = bytes(der);
  ossl::Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) {
    throw base::Error(ossl::lastError());
  }
  return key;
}

}  // namespace

std::pair<std::string, ossl::Pkey> getPublicKey(const std::string& path) {
  const std::string content = base::readRegularFile(path);
  std::string der =
      getFileFormatFromBytes(content) == "PEM" ? decodePEMPublicKeyFile(content) : content;
  const crypto::x509::PublicKey key = crypto::x509::ParsePKIXPublicKey(der);
  switch (key.kind) {
    case crypto::x509::PublicKeyKind::kRSA:
      return {"RSA", pkeyFromDer(der)};
    case crypto::x509::PublicKeyKind::kECDSA:
      return {"ECDSA", pkeyFromDer(der)};
    default:
      throw base::Error("unknown key type");
  }
}

void verifySignatureWithKeypair(Context& ctx, const api::types::Keypair& keypair,
                                const std::optional<Envelope>& envelope,
                                const std::string& hashAlgorithm) {
  crypto::x509::PublicKey key;
  try {
    key = crypto::x509::ParsePKIXPublicKey(keypair.PublicKey);
  } catch (...) {
    throw base::Error("failed to parse public key", std::current_exception());
  }
  EnvelopeSigner signer(ctx);
  if (keypair.KeyAlg == "RSA" && key.kind == crypto::x509::PublicKeyKind::kRSA) {
    signer.setPublicKey(pkeyFromDer(keypair.PublicKey));
    signer.VerifyPayload(envelope, hashAlgorithm);
  } else if (keypair.KeyAlg == "ECDSA" && key.kind == crypto::x509::PublicKeyKind::kECDSA) {
    signer.setPublicKey(pkeyFromDer(keypair.PublicKey));
    signer.VerifyPayloadEcdsa2(envelope, hashAlgorithm);
  } else {
    throw base::Error("unexpected key type");
  }
}

}  // namespace keyvera::cli::command::sign::intoto
