// `keypair import` with keys that openssl makes at test time: what reaches the service is the key
// itself, re-encoded as PKCS#8 (openssl reads it back and finds the same public key), and the key
// never reaches the console, an error text or the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "cli/command/keypair/process_fixture.hpp"

namespace keyvera::testsupport {
namespace {

using nlohmann::json;

const std::string kImport = apiPath("keypairs/import");

class ImportTest : public SigilProcessTest {
 protected:
  // Runs openssl; its standard output, failing the test when it fails.
  std::string openssl(const std::vector<std::string>& args, const std::string& input = "") const {
    platform::process::Options options;
    options.input = input;
    options.directory = keys.str();
    const auto result = platform::process::Run("/usr/bin/openssl", args, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
  }
  std::string publicKeyOf(const std::string& file, const std::string& inform = "PEM") const {
    return openssl(
        {"pkey", "-in", keys.join(file), "-inform", inform, "-pubout", "-passin", "pass:secret"});
  }
  TempDir keys;
};

TEST_F(ImportTest, KeysOfEveryKindArriveAsPkcs8) {
  openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "rsa8.pem"});
  openssl({"genrsa", "-traditional", "-out", "rsa1.pem", "2048"});
  openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "sec1.pem"});
  openssl({"genpkey", "-algorithm", "ed25519", "-out", "ed.pem"});
  openssl({"pkey", "-in", "sec1.pem", "-outform", "DER", "-out", "ec.der"});

  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string keyAlg;
    std::string inform;
  };
  const std::vector<Case> cases = {
      {"rsa8.pem", {}, "RSA", "PEM"},        {"rsa1.pem", {}, "RSA", "PEM"},  // PKCS#1 re-encoded
      {"sec1.pem", {}, "ECDSA", "PEM"},      {"ed.pem", {}, "EdDSA", "PEM"},
      {"ec.der", {}, "ECDSA", "DER"},  // no PEM block: the bytes as they are
      {"ec.der", {"--der"}, "ECDSA", "DER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fake->reset();
    fake->addRoute({"POST", kImport, {}, {{200, R"({"id":"kp-imported"})"}}});
    std::vector<std::string> args = {"keypair", "import", "my key", keys.join(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args, {"QV_LOG_LEVEL=debug"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "kp-imported\n");

    const json body = onlyBody("POST", kImport);
    EXPECT_EQ(body["alias"], "my key");
    EXPECT_EQ(body["key_alg"], c.keyAlg);
    EXPECT_FALSE(body.contains("key_size"));
    const std::string encoded = body["private_key"];
    const auto der = base::base64Decode(encoded);
    ASSERT_TRUE(der.has_value());
    writeFile(keys.path() / "sent.der", *der);
    // openssl reads what was sent as a PKCS#8 private key (pkcs8 reads no other form) with the
    // original's public key.
    openssl({"pkcs8", "-nocrypt", "-inform", "DER", "-in", "sent.der"});
    EXPECT_EQ(publicKeyOf("sent.der", "DER"), publicKeyOf(c.file, c.inform));

    const std::string log = readFile(logFile().string());
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(encoded.substr(0, 40))));
  }
}

TEST_F(ImportTest, RefusedKeysNameTheCauseOnly) {
  openssl(
      {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "plain.pem"});
  openssl({"pkcs8", "-topk8", "-in", "plain.pem", "-v2", "aes-256-cbc", "-passout", "pass:secret",
           "-out", "encrypted.pem"});
  openssl({"genpkey", "-algorithm", "x25519", "-out", "x25519.pem"});
  writeFile(keys.path() / "garbage.pem", "not a key at all\n");

  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string cause;  // a part of what follows the fixed prefix
  };
  const std::vector<Case> cases = {
      {"encrypted.pem", {}, ""},    {"x25519.pem", {}, "unknown private key type"},
      {"plain.pem", {"--der"}, ""},  // PEM text read as DER
      {"garbage.pem", {}, ""},      {"missing.pem", {}, "missing.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fake->reset();
    std::vector<std::string> args = {"keypair", "import", "k", keys.join(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run(args, {"QV_LOG_LEVEL=debug"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, ::testing::StartsWith("failed to import given private key: "));
    EXPECT_THAT(result.err, ::testing::HasSubstr(c.cause));
    EXPECT_TRUE(requestsTo("POST", kImport).empty());
    // No line of the key file turns up in the error or the log.
    const std::string key = readFile(keys.join(c.file));
    const std::string log = readFile(logFile().string());
    for (const std::string& line : {key.substr(key.find('\n') + 1, 40)}) {
      if (line.size() == 40) {
        EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr(line)));
        EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(line)));
      }
    }
  }
}

TEST_F(ImportTest, ServiceRefusalIsWrapped) {
  openssl({"genpkey", "-algorithm", "ed25519", "-out", "ed.pem"});
  fake->addRoute({"POST", kImport, {}, {{409, "alias taken"}}});
  const auto result = run({"keypair", "import", "k", keys.join("ed.pem")});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "failed to import given private key: status_code=409, message=alias taken, "
            "nested_error=<nil>\n");
}

}  // namespace
}  // namespace keyvera::testsupport
