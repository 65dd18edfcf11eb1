// `sign in-toto` as a process against the fake service, whose signing answer signs with keys made
// here; the envelopes are checked outside sigil by python3-cryptography and openssl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "cli/command/sign/sign_fixture.hpp"

namespace keyvera::tests::sign {
namespace {

using ::testing::HasSubstr;

struct Key {
  std::string name;     // file stem under the temporary folder
  std::string keyAlg;   // the keypair's key_alg
  std::string genArgs;  // openssl genpkey arguments
};

const std::vector<Key>& keys() {
  static const std::vector<Key> all = {
      {"rsa", "RSA", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
      {"p256", "ECDSA", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
      {"p384", "ECDSA", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
  };
  return all;
}

class IntotoTest : public SigilFixture {
 protected:
  fs::path keyDir() const { return dir.path() / "keys"; }
  std::string keyFile(const std::string& name, const std::string& suffix) const {
    return (keyDir() / (name + suffix)).string();
  }

  // A key pair in PEM (private, public, public with CRLF ends) and DER (public), made now.
  void makeKey(const std::string& name, const std::string& genArgs) const {
    fs::create_directories(keyDir());
    const std::string k = keyFile(name, ".key");
    ASSERT_EQ(sh("openssl genpkey " + genArgs + " -out '" + k + "' 2>/dev/null"), 0);
    ASSERT_EQ(sh("openssl pkey -in '" + k + "' -pubout -out '" + keyFile(name, ".pub.pem") + "'"),
              0);
    ASSERT_EQ(sh("openssl pkey -in '" + k + "' -pubout -outform DER -out '" +
                 keyFile(name, ".pub.der") + "'"),
              0);
    ASSERT_EQ(sh("sed 's/$/\\r/' '" + keyFile(name, ".pub.pem") + "' > '" +
                 keyFile(name, ".crlf.pem") + "'"),
              0);
  }

  // The keypair "my-key" (id K1) of the service, signing with the key made under that name.
  void serveKeypair(const std::string& name, const std::string& keyAlg) const {
    const json keypair = {
        {"id", "K1"},
        {"alias", "my-key"},
        {"key_alg", keyAlg},
        {"public_key", base::base64Encode(testsupport::readFile(keyFile(name, ".pub.der")))}};
    fakes::SignSpec spec;
    spec.keyPem = testsupport::readFile(keyFile(name, ".key"));
    fake->addRoutes(
        {{"GET", std::string(kApi) + "keypairs/my-key", {}, {{200, keypair.dump()}}},
         {"POST", std::string(kApi) + "keypairs/K1/sign", {}, {FakeAnswer::Signing(spec)}}});
  }

  fs::path writeSbom(const std::string& content) const {
    fs::create_directories(work() / "sbom");
    const fs::path path = work() / "sbom" / "app.cdx.json";
    testsupport::writeFile(path, content);
    return path;
  }

  std::vector<json> signRequests() const {
    std::vector<json> bodies;
    for (const auto& request : fake->requests()) {
      if (request.method == "POST" && request.path == std::string(kApi) + "keypairs/K1/sign") {
        bodies.push_back(json::parse(request.body));
      }
    }
    return bodies;
  }

  platform::process::Result verifyPublicKey(const fs::path& envelope, const std::string& key,
                                            const std::string& hash = "SHA256") const {
    return sigil({"sign", "in-toto", "verify", "public-key", envelope.string(), hash, key});
  }
};

TEST_F(IntotoTest, EnvelopesVerifyOutsideSigilAndWithBothVerifiers) {
  for (const Key& key : keys()) {
    SCOPED_TRACE(key.name);
    fake->reset();
    makeKey(key.name, key.genArgs);
    serveKeypair(key.name, key.keyAlg);
    writeSbom(R"({"bomFormat":"CycloneDX","specVersion":"1.5"})");

    auto res = sigil({"sign", "in-toto", "cyclonedx", "sbom/app.cdx.json", "my-key"});
    ASSERT_EQ(res.exitStatus, 0) << res.err;
    EXPECT_EQ(res.out, "Successfully signed");
    ASSERT_EQ(signRequests().size(), 1u);
    EXPECT_EQ(signRequests()[0]["sig_alg"], "SHA256With" + key.keyAlg);

    const fs::path envelope = work() / "sbom" / "signed_app.cdx.json";
    const std::string text = testsupport::readFile(envelope.string());
    EXPECT_EQ(text.rfind("{\n  \"payloadType\": \"application/vnd.in-toto+json\",\n", 0), 0u);
    EXPECT_NE(text.back(), '\n');
    struct stat st {};
    ASSERT_EQ(::stat(envelope.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

    const std::string pub = keyFile(key.name, ".pub.pem");
    const std::string out = keyDir().string();
    EXPECT_EQ(sh(std::string("python3 '") + DSSE_CHECK + "' '" + envelope.string() + "' '" + pub +
                 "' '" + out + "' >/dev/null"),
              0);
    EXPECT_EQ(sh("openssl dgst -sha256 -verify '" + pub + "' -signature '" + out + "/sig.bin' '" +
                 out + "/pae.bin' >/dev/null"),
              0);

    for (const char* suffix : {".pub.pem", ".crlf.pem", ".pub.der"}) {
      res = verifyPublicKey(envelope, keyFile(key.name, suffix));
      EXPECT_EQ(res.exitStatus, 0) << suffix << ": " << res.err;
      EXPECT_EQ(res.out, "Successful verification\n");
    }
    res = sigil({"sign", "in-toto", "verify", "keypair", envelope.string(), "SHA256", "my-key"});
    EXPECT_EQ(res.exitStatus, 0) << res.err;
    EXPECT_EQ(res.out, "Successful verification");

    // A flipped payload byte is refused by both; a URL-safe payload still verifies.
    json parsed = json::parse(text);
    std::string payload = *base::base64Decode(parsed["payload"].get<std::string>());
    std::string flipped = payload;
    flipped[flipped.size() / 2] ^= 0x01;
    parsed["payload"] = base::base64Encode(flipped);
    testsupport::writeFile(work() / "flipped.json", parsed.dump());
    res = verifyPublicKey(work() / "flipped.json", pub);
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr("failed to verify signature: "));
    EXPECT_EQ(res.out, "");
    res = sigil({"sign", "in-toto", "verify", "keypair", (work() / "flipped.json").string(),
                 "SHA256", "my-key"});
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr("failed to verify signature: "));

    std::string urlSafe = base::base64Encode(payload);
    for (char& c : urlSafe) {
      c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    parsed["payload"] = urlSafe;
    testsupport::writeFile(work() / "urlsafe.json", parsed.dump());
    res = verifyPublicKey(work() / "urlsafe.json", pub);
    EXPECT_EQ(res.exitStatus, 0) << res.err;
  }
}

TEST_F(IntotoTest, StatementSortsKeysEscapesAndWritesNumbersShortest) {
  makeKey("p256", keys()[1].genArgs);
  serveKeypair("p256", "ECDSA");
  fs::create_directories(work() / "in");
  fs::copy_file(fs::path(TESTDATA_DIR) / "sbom.cdx.json", work() / "in" / "sbom.cdx.json");
  auto res = sigil({"sign", "in-toto", "cyclonedx", "in/sbom.cdx.json", "my-key",
                    "--artifact-digest", "abc123", "--signed-file", "out.json"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  const json envelope = json::parse(testsupport::readFile((work() / "out.json").string()));
  EXPECT_EQ(*base::base64Decode(envelope["payload"].get<std::string>()),
            testsupport::readFile(std::string(TESTDATA_DIR) + "/statement.golden"));
  EXPECT_FALSE(fs::exists(work() / "in" / "signed_sbom.cdx.json"));

  // spdx: its predicate type, and without artifact-digest an empty sha256.
  res = sigil({"sign", "in-toto", "spdx", "in/sbom.cdx.json", "my-key"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  const json spdx =
      json::parse(testsupport::readFile((work() / "in/signed_sbom.cdx.json").string()));
  const json statement = json::parse(*base::base64Decode(spdx["payload"].get<std::string>()));
  EXPECT_EQ(statement["predicateType"], "https://spdx.dev/Document");
  EXPECT_EQ(statement["subject"],
            json::parse(R"([{"name":"sbom.cdx.json","digest":{"sha256":""}}])"));
}

TEST_F(IntotoTest, SigningFailuresLeaveTheTargetAndAskNothingTooEarly) {
  makeKey("rsa", keys()[0].genArgs);
  serveKeypair("rsa", "RSA");
  writeSbom(R"({"bomFormat":"CycloneDX"})");
  testsupport::writeFile(work() / "sbom" / "signed_app.cdx.json", "previous");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"sbom/app.cdx.json", "my-key", "--hash-algorithm", "SHA3-256"},
       "SHA3 hash algorithm signing is not supported for RSA keys"},
      {{"sbom/app.cdx.json", "my-key", "--hash-algorithm", "MD5"},
       "unsupported hash algorithm: MD5"},
      {{" ", "my-key"}, "sbom file path provided is empty"},
      {{"sbom/app.cdx.json", " "}, "keypair ID provided is empty"},
      {{"sbom/missing.json", "my-key"}, "error reading SBOM file: "},
      {{"notjson.txt", "my-key"}, "error creating CYCLONEDX statement: invalid JSON"},
  };
  testsupport::writeFile(work() / "notjson.txt", "{\"a\":");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"sign", "in-toto", "cyclonedx"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto res = sigil(args);
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr(c.error));
    EXPECT_EQ(res.out, "");
  }
  EXPECT_TRUE(signRequests().empty());
  EXPECT_EQ(testsupport::readFile((work() / "sbom/signed_app.cdx.json").string()), "previous");

  // Lower-case names are sent as written.
  const auto res = sigil({"sign", "in-toto", "cyclonedx", "sbom/app.cdx.json", "my-key",
                          "--hash-algorithm", "sha256"});
  ASSERT_EQ(res.exitStatus, 0) << res.err;
  EXPECT_EQ(signRequests().at(0)["sig_alg"], "sha256WithRSA");
  EXPECT_NE(testsupport::readFile((work() / "sbom/signed_app.cdx.json").string()), "previous");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IntotoTest, VerificationRefusals) {
  makeKey("p256", keys()[1].genArgs);
  makeKey("ed", "-algorithm ED25519");
  serveKeypair("p256", "ECDSA");
  writeSbom(R"({"bomFormat":"CycloneDX"})");
  ASSERT_EQ(sigil({"sign", "in-toto", "cyclonedx", "sbom/app.cdx.json", "my-key"}).exitStatus, 0);
  const fs::path signedFile = work() / "sbom" / "signed_app.cdx.json";
  const std::string pub = keyFile("p256", ".pub.pem");

  // Only the first signature counts.
  json twice = json::parse(testsupport::readFile(signedFile.string()));
  twice["signatures"].push_back({{"keyid", "x"}, {"sig", "!!not base64"}});
  testsupport::writeFile(work() / "twice.json", twice.dump());
  auto res = verifyPublicKey(work() / "twice.json", pub);
  EXPECT_EQ(res.exitStatus, 0) << res.err;

  // Trailing blanks on the BEGIN line make the file DER, which does not parse.
  ASSERT_EQ(sh("sed '1s/$/  /' '" + pub + "' > '" + keyFile("p256", ".blanks.pem") + "'"), 0);
  testsupport::writeFile(work() / "null.json", "null");
  testsupport::writeFile(work() / "nosig.json",
                         R"({"payloadType":"x","payload":"","signatures":[]})");
  testsupport::writeFile(work() / "bad.json", "{");
  struct Case {
    fs::path envelope;
    std::string key;
    std::string hash;
    std::string error;
    std::string out;
  };
  const std::vector<Case> cases = {
      {signedFile, keyFile("ed", ".pub.pem"), "SHA256", "unknown key type", ""},
      {signedFile, keyFile("p256", ".blanks.pem"), "SHA256", "x509: ", ""},
      {signedFile, pub, "FOO", "invalid hash algorithm: provide a valid hash algorithm", ""},
      {signedFile, pub, "SHA384", "failed to verify signature: ecdsa verification unsuccessful",
       ""},
      {work() / "null.json", pub, "SHA256", "cannot verify a nil envelope", ""},
      {work() / "nosig.json", pub, "SHA256", "no signatures found", ""},
      {work() / "bad.json", pub, "SHA256", "invalid JSON",
       "Error deserializing JSON: invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    res = verifyPublicKey(c.envelope, c.key, c.hash);
    EXPECT_EQ(res.exitStatus, 1);
    EXPECT_THAT(res.err, HasSubstr(c.error));
    EXPECT_THAT(res.out, ::testing::StartsWith(c.out));
  }

  // A keypair whose algorithm is not RSA or ECDSA with a key of that kind.
  fake->reset();
  const json eddsa = {
      {"id", "K2"},
      {"key_alg", "EdDSA"},
      {"public_key", base::base64Encode(testsupport::readFile(keyFile("ed", ".pub.der")))}};
  fake->addRoute({"GET", std::string(kApi) + "keypairs/ed-key", {}, {{200, eddsa.dump()}}});
  res = sigil({"sign", "in-toto", "verify", "keypair", signedFile.string(), "SHA256", "ed-key"});
  EXPECT_EQ(res.exitStatus, 1);
  EXPECT_THAT(res.err, HasSubstr("unexpected key type"));
}

}  // namespace
}  // namespace keyvera::tests::sign
