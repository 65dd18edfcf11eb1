#pragma once

#include <optional>
#include <string>

// The fake service's signing answer: it signs the digest that a sign request carries with a real
// private key, so a client's signature can be checked by a real verifier.
namespace keyvera::tests::fakes {

struct SignSpec {
  std::string keyPem;  // PEM private key (PKCS#8, PKCS#1 or SEC 1)
  // "rsa-pkcs1" (PKCS#1 v1.5; the DigestInfo of `digest` is added when `digest` is set, else the
  // bytes are signed as given), "rsa-pss", "ecdsa-der", "ecdsa-raw" (r||s, each as wide as the
  // group order), "ed25519" (the bytes as the message), or "auto" (chosen from the request's
  // `sig_alg`, see signDigest).
  std::string scheme = "auto";
  std::string digest;                    // "SHA256", "SHA-384", ...; PSS and DigestInfo
  std::optional<int> saltLength;         // PSS; else the request's params.salt_length, else
                                         // the digest's length
  std::string id = "fake-signature-id";  // `id` of the answer
};

struct SignResult {
  int status = 200;
  std::string body;  // the SignResponse JSON, or the reason of a refusal
};

// Signs the `hash` member (base64) of the JSON request body by `spec`.
SignResult signDigest(const SignSpec& spec, const std::string& requestBody);

}  // namespace keyvera::tests::fakes
