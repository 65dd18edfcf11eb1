// `sign sign-hash` and `sign verify-hash` as processes against the fake service, whose signatures
// openssl checks against the keypair's public key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>

#include "base/encoding.hpp"
#include "cli/command/sign/sign_fixture.hpp"

namespace keyvera::tests::sign {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string sha(const std::string& data, int bits) {
  std::string out(bits / 8, '\0');
  auto* md = reinterpret_cast<unsigned char*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (bits == 256) {
    SHA256(in, data.size(), md);
  } else {
    SHA384(in, data.size(), md);
  }
  return out;
}

// r||s as a DER ECDSA signature, which openssl verifies.
std::string rawToDer(const std::string& raw) {
  const int half = static_cast<int>(raw.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(p, half, nullptr), BN_bin2bn(p + half, half, nullptr));
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

class HashTest : public SigilFixture {
 protected:
  static void SetUpTestSuite() {
    SigilFixture::SetUpTestSuite();
    keys = std::make_unique<testsupport::TempDir>();
    const std::vector<std::pair<std::string, std::string>> made = {
        {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
    };
    for (const auto& [name, args] : made) {
      const std::string key = keys->join(name + ".key");
      ASSERT_EQ(sh("openssl genpkey " + args + " -out '" + key + "' && openssl pkey -in '" + key +
                   "' -pubout -out '" + keys->join(name + ".pub") + "'"),
                0);
    }
  }
  static void TearDownTestSuite() {
    keys.reset();
    SigilFixture::TearDownTestSuite();
  }
  void signRoute(const std::string& keypair, const std::string& key) const {
    fakes::SignSpec spec;
    spec.keyPem = testsupport::readFile(keys->join(key + ".key"));
    spec.id = "sig-" + keypair;
    fake->addRoute({"POST",
                    std::string(kApi) + "keypairs/" + keypair + "/sign",
                    {},
                    {FakeAnswer::Signing(spec)}});
  }
  // openssl pkeyutl -verify of a signature over a digest.
  bool verifies(const std::string& key, const std::string& digest, const std::string& signature,
                const std::string& options) const {
    testsupport::writeFile(dir.path() / "digest.bin", digest);
    testsupport::writeFile(dir.path() / "sig.bin", signature);
    return sh("openssl pkeyutl -verify -pubin -inkey '" + keys->join(key + ".pub") + "' -in '" +
              dir.join("digest.bin") + "' -sigfile '" + dir.join("sig.bin") + "' " + options +
              " >/dev/null 2>&1") == 0;
  }
  json lastBody(const std::string& suffix) const {
    json body;
    for (const auto& request : fake->requests()) {
      if (request.path.ends_with(suffix)) {
        body = json::parse(request.body);
      }
    }
    return body;
  }
  static inline std::unique_ptr<testsupport::TempDir> keys;
};

TEST_F(HashTest, SignaturesFromTheServiceVerifyWithOpenssl) {
  const std::string data = "release payload";
  const std::string file = dir.write("data.txt", data);
  struct Row {
    std::string key;
    std::string sigAlg;
    std::vector<std::string> flags;
    int bits;
    std::string verifyOptions;
    bool raw;  // r||s
  };
  const std::vector<Row> rows = {
      {"rsa", "SHA256withRSA", {}, 256, "-pkeyopt digest:sha256", false},
      {"rsa",
       "SHA256withRSA/PSS",
       {},
       256,
       "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 -pkeyopt digest:sha256",
       false},
      {"p256", "SHA256withECDSA", {}, 256, "", false},
      {"p384", "SHA384withECDSA", {"--hash-algorithm", "SHA-384"}, 384, "", false},
      {"p256", "SHA256withECDSA", {"--non-decorate-signature"}, 256, "", true},
      {"p384",
       "SHA384withECDSA",
       {"--hash-algorithm", "sha384", "--non-decorate-signature"},
       384,
       "",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " " + row.sigAlg + " " + ::testing::PrintToString(row.flags));
    fake->reset();
    signRoute("K1", row.key);
    std::vector<std::string> args = {
        "sign", "sign-hash", "--file", file, "--signature-algorithm", row.sigAlg};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    args.push_back(" K1 ");
    const auto r = sigil(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::optional<std::string> signature = base::base64Decode(r.out);  // no line feed
    ASSERT_TRUE(signature.has_value()) << r.out;
    const std::string digest = sha(data, row.bits);
    if (row.raw) {
      EXPECT_EQ(signature->size(), static_cast<std::size_t>(row.bits / 4));
      EXPECT_TRUE(verifies(row.key, digest, rawToDer(*signature), row.verifyOptions));
    } else {
      EXPECT_TRUE(verifies(row.key, digest, *signature, row.verifyOptions));
    }
    const json body = lastBody("/keypairs/K1/sign");
    EXPECT_EQ(body["hash"], base::base64Encode(digest));
    EXPECT_EQ(body["sig_alg"], row.sigAlg);
    const json params = row.raw ? json{{"non_decorate_signature", true}} : json::object();
    EXPECT_EQ(body["params"], params);
  }
}

TEST_F(HashTest, BinarySignatureFileVerifiesBackThroughVerifyHash) {
  signRoute("K1", "rsa");
  const std::string file = dir.write("data.txt", "abc");
  const std::string sigFile = dir.join("out dir/sig.bin");
  fs::create_directories(dir.path() / "out dir");
  const auto r =
      sigil({"sign", "sign-hash", "--file", file, "--binary", "--signature-file", sigFile, "K1"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string signature = testsupport::readFile(sigFile);
  EXPECT_TRUE(verifies("rsa", sha("abc", 256), signature, "-pkeyopt digest:sha256"));

  // Base64 in the file without --binary.
  ASSERT_EQ(
      sigil({"sign", "sign-hash", "--file", file, "--signature-file", sigFile, "K1"}).exitStatus,
      0);
  EXPECT_EQ(base::base64Decode(testsupport::readFile(sigFile)).value_or(""), signature);

  // verify-hash reads a signature file as raw bytes and passes the service's verdict on.
  testsupport::writeFile(sigFile, signature);
  fake->addRoute(
      {"POST",
       std::string(kApi) + "keypairs/K1/verify",
       {},
       {{200, R"({"status":"Verified"})"}, {200, R"({"status":"Verification failed"})"}}});
  const auto ok = sigil({"sign", "verify-hash", "--file", file, "--signature-file", sigFile, "K1"});
  EXPECT_EQ(ok.exitStatus, 0);
  EXPECT_EQ(ok.out, "Verified\n");
  json body = lastBody("/keypairs/K1/verify");
  EXPECT_EQ(body["signature"], base::base64Encode(signature));
  EXPECT_EQ(body["hash"], base::base64Encode(sha("abc", 256)));
  EXPECT_EQ(body["sig_alg"], "SHA256withRSA");
  const auto bad = sigil({"sign", "verify-hash", "--hash", base::base64Encode(sha("abc", 256)),
                          "--signature", base::base64Encode(signature), "K1"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.err, "Verification failed\n");

  // A refused signing writes no file.
  fake->reset();
  fake->addRoute({"POST", std::string(kApi) + "keypairs/K1/sign", {}, {{500, "boom"}}});
  const std::string fresh = dir.join("out dir/fresh.sig");
  const auto refused =
      sigil({"sign", "sign-hash", "--file", file, "--signature-file", fresh, "K1"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err, StartsWith("failed to sign hash: "));
  EXPECT_THAT(refused.err, HasSubstr("status_code=500, message=boom"));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out dir"), {}), 1);
}

TEST_F(HashTest, DigestRules) {
  const std::string file = dir.write("d.txt", "digest me");
  const std::string empty = dir.write("empty.txt", "");
  const std::string missing = dir.join("missing.txt");
  struct Row {
    std::vector<std::string> args;  // after "sign sign-hash"
    std::string err;                // empty: success, and `hash` is the digest sent
    std::string digest;
  };
  const std::vector<Row> rows = {
      {{"--file", file, "--hash-algorithm", "sha-256", "K1"}, "", sha("digest me", 256)},
      {{"--file", file, "--hash-algorithm", "SHA256", "K1"}, "", sha("digest me", 256)},
      {{"--file", file, "--hash-algorithm", " SHA-256 ", "K1"}, "", sha("digest me", 256)},
      {{"--file", file, "--hash-algorithm", "NONE", "--signature-algorithm", "NoneWithRSA", "K1"},
       "",
       "digest me"},
      {{"--file", file, "--hash", "not base64!", "K1"}, "", sha("digest me", 256)},
      {{"--hash", base::base64Encode("raw digest"), "--signature-algorithm", "NoneWithRSA", "K1"},
       "",
       "raw digest"},
      {{"--file", file, "--hash-algorithm", "MD5", "K1"}, "supply a valid hash-alg\n", ""},
      {{"--file", empty, "--hash-algorithm", "NONE", "K1"}, "failed to create hash of file\n", ""},
      {{"--file", missing, "--signature-algorithm", "", "K1"},
       "failed to read file: " + missing + ": open " + missing + ": No such file or directory\n",
       ""},
      {{"--file", file, "--signature-algorithm", " ", "K1"},
       "supply a valid signature-algorithm\n",
       ""},
      {{"--hash", "a%b", "K1"}, "faild to decode base64 hash: a%b: illegal base64 data...", ""},
      {{"K1"}, "supply either file or base64-hash\n", ""},
      {{" "}, "supply a valid KEYPAIR-ID\n", ""},
      {{}, "\"sigil sign sign-hash\" requires exactly 1 argument...", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    fake->reset();
    signRoute("K1", "rsa");
    std::vector<std::string> args = {"sign", "sign-hash"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = sigil(args);
    if (row.err.empty()) {
      ASSERT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(lastBody("/sign")["hash"], base::base64Encode(row.digest));
    } else {
      EXPECT_EQ(r.exitStatus, 1);
      if (row.err.ends_with("...")) {
        EXPECT_THAT(r.err, StartsWith(row.err.substr(0, row.err.size() - 3)));
      } else {
        EXPECT_EQ(r.err, row.err);
      }
      EXPECT_TRUE(fake->requests().empty());
    }
  }
  // verify-hash's own texts.
  const std::vector<std::pair<std::vector<std::string>, std::string>> verifyRows = {
      {{"--file", file, "K1"}, "supply either signature-file or signature\n"},
      {{"K1"}, "supply either file or hash\n"},
      {{"--file", file, "--signature", "%%", "K1"}, "failed to decode base64 signature: %%: ..."},
      {{"--file", file, "--signature-file", missing, "K1"},
       "failed to read signature-file: " + missing + ": ..."},
  };
  for (const auto& [rowArgs, err] : verifyRows) {
    SCOPED_TRACE(err);
    std::vector<std::string> args = {"sign", "verify-hash"};
    args.insert(args.end(), rowArgs.begin(), rowArgs.end());
    const auto r = sigil(args);
    EXPECT_EQ(r.exitStatus, 1);
    if (err.ends_with("...")) {
      EXPECT_THAT(r.err, StartsWith(err.substr(0, err.size() - 3)));
    } else {
      EXPECT_EQ(r.err, err);
    }
  }
}

}  // namespace
}  // namespace keyvera::tests::sign
