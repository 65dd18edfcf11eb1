// The fake service's signing answer, checked by openssl verifying what it signed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/encoding.hpp"
#include "fakes/fake_service.hpp"
#include "support/tempdir.hpp"

namespace keyvera::tests::fakes {
namespace {

using nlohmann::json;
using testsupport::readFile;
using testsupport::TempDir;

// Returns the status from std::system, which the tests only compare with 0. The command's output
// is discarded, so rerun the command by hand to see why it failed.
int sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// r||s of two equal halves back to DER, so openssl can check it.
std::string rawToDer(const std::string& raw) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const int half = static_cast<int>(raw.size() / 2);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them too; freeing
  // them separately would be a double free.
  ECDSA_SIG_set0(sig, BN_bin2bn(p, half, nullptr), BN_bin2bn(p + half, half, nullptr));
  // A null der makes i2d_ECDSA_SIG allocate the buffer, which then has to go back through
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

// Leaves keyPem empty and id at its default; the tests fill in the key once it has been generated.
SignSpec spec(const char* scheme, const char* digest = "", std::optional<int> salt = {}) {
  SignSpec s;
  s.scheme = scheme;
  s.digest = digest;
  s.saltLength = salt;
  return s;
}

struct SignCase {
  const char* name;
  const char* keygen;  // openssl genpkey arguments
  SignSpec spec;       // key_pem filled in by the test
  const char* sigAlg;
  std::string digest;  // what the request's `hash` carries
  const char* verify;  // openssl pkeyutl -verify options
  size_t rawLength;    // r||s length when the answer is raw ECDSA, else 0
};

// Has the length of a SHA-256 digest, which is what matters here: the signer can't tell whether
// the bytes came from hashing anything.
const std::string kSha256(32, '\x5a');
const std::string kSha256Info =
    std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                19) +
    kSha256;

TEST(FakeSigner, SignaturesVerifyWithOpenssl) {
  FakeService fake;
  TempDir dir;
  // The table stores c_str() pointers into these two strings, so they have to stay alive and
  // unchanged while the loop runs.
  const std::string rsa = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
  const std::string p256 = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  // Rows with a fixed scheme leave sigAlg empty, and the "auto" rows name one. rawLength is twice
  // the width of the group order: 2 * 32 = 64 for P-256 and 2 * 66 = 132 for P-521.
  const SignCase cases[] = {
      {"pkcs1 adds the DigestInfo", rsa.c_str(), spec("rsa-pkcs1", "SHA-256"), "", kSha256,
       "-pkeyopt digest:sha256", 0},
      {"auto NoneWithRSA signs the bytes as given", rsa.c_str(), spec("auto"), "NoneWithRSA",
       kSha256Info, "", 0},
      {"auto SHA256withRSA", rsa.c_str(), spec("auto"), "SHA256withRSA", kSha256,
       "-pkeyopt digest:sha256", 0},
      {"pss with a salt length", rsa.c_str(), spec("rsa-pss", "SHA256", 20), "", kSha256,
       "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:20", 0},
      {"ecdsa der", p256.c_str(), spec("ecdsa-der"), "", kSha256, "", 0},
      {"auto NoneWithECDSA", p256.c_str(), spec("auto"), "NoneWithECDSA", kSha256, "", 0},
      {"ecdsa raw", p256.c_str(), spec("ecdsa-raw"), "", kSha256, "", 64},
      {"ecdsa raw on P-521 pads to 66", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521",
       spec("ecdsa-raw"), "", kSha256, "", 132},
      {"auto Ed25519", "-algorithm ED25519", spec("auto"), "Ed25519", kSha256Info, "-rawin", 0},
  };
  httplib::SSLClient client("127.0.0.1", fake.port());
  client.set_ca_cert_path(fake.caFile().c_str());
  client.set_default_headers({{"X-API-Key", "test-api-key"}});
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = dir.join("key" + std::to_string(n) + ".pem");
    const std::string pub = dir.join("pub" + std::to_string(n) + ".pem");
    ASSERT_EQ(sh("openssl genpkey " + std::string(c.keygen) + " -out " + key), 0);
    ASSERT_EQ(sh("openssl pkey -in " + key + " -pubout -out " + pub), 0);
    // The table is const, so each round completes a copy with its own key and id.
    SignSpec spec = c.spec;
    spec.keyPem = readFile(key);
    spec.id = "sig-" + std::to_string(n);
    // Each case has its own path, so the one running service keeps a separate key and spec for
    // each row.
    const std::string path = "/gpg-keypairs/k" + std::to_string(n) + "/sign";
    fake.addRoute({"POST", path, std::nullopt, {FakeAnswer::Signing(spec)}});

    json request = {{"hash", base::base64Encode(c.digest)}};
    // Leaving sig_alg out shows that a fixed scheme works from the spec alone.
    if (*c.sigAlg != '\0') {
      request["sig_alg"] = c.sigAlg;
    }
    auto result = client.Post(path, request.dump(), "application/json");
    // An empty result means no HTTP response arrived; the ASSERT stops the test before result is
    // dereferenced.
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const json answer = json::parse(result->body);
    EXPECT_EQ(answer.at("id"), spec.id);
    std::string signature = base::base64Decode(answer.at("signature").get<std::string>()).value();
    if (c.rawLength != 0) {
      // The length is checked before the conversion to DER, because DER would hide a half that was
      // not padded to full width.
      ASSERT_EQ(signature.size(), c.rawLength);
      signature = rawToDer(signature);
    }
    const std::string in = dir.write("in" + std::to_string(n), c.digest);
    const std::string sig = dir.write("sig" + std::to_string(n), signature);
    EXPECT_EQ(sh("openssl pkeyutl -verify -pubin -inkey " + pub + " -in " + in + " -sigfile " +
                 sig + " " + c.verify),
              0);
    // A signature over other bytes must not verify: the check above is not vacuous.
    const std::string other =
        dir.write("other" + std::to_string(n), std::string(c.digest.size(), 'x'));
    // The other input has the same length as the signed one, so the refusal comes from its content
    // and not from a size check.
    EXPECT_NE(sh("openssl pkeyutl -verify -pubin -inkey " + pub + " -in " + other + " -sigfile " +
                 sig + " " + c.verify),
              0);
    ++n;
  }
}

// Sends bodies that fail at different stages of signDigest and expects status 400 for each. The
// service must also still answer after a refusal, since one client sends them all in turn.
TEST(FakeSigner, RefusesWhatItCannotSign) {
  FakeService fake;
  TempDir dir;
  const std::string key = dir.join("key.pem");
  ASSERT_EQ(sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + key), 0);
  // The key is a valid P-256 key, so the cause of each refusal lies in the body.
  SignSpec any = spec("auto");
  any.keyPem = readFile(key);
  fake.addRoute({"POST", "/s", std::nullopt, {FakeAnswer::Signing(any)}});
  httplib::SSLClient client("127.0.0.1", fake.port());
  client.set_ca_cert_path(fake.caFile().c_str());
  client.set_default_headers({{"X-API-Key", "test-api-key"}});
  // "!!" is not base64. "AAAA" decodes to three bytes, so there the algorithm name is at fault: it
  // has no "WITH" and resolveAuto throws. The last body already fails in the JSON parser.
  for (const char* body : {R"({"hash":"!!","sig_alg":"NoneWithECDSA"})",
                           R"({"hash":"AAAA","sig_alg":"Whirlpool"})", "not json"}) {
    SCOPED_TRACE(body);
    auto result = client.Post("/s", body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
  }
}

}  // namespace
}  // namespace keyvera::tests::fakes
