// The certificate group against the fake service: fingerprints that openssl computes as well,
// paging, import of the bytes openssl reads, download wiring and golden descriptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/strings.hpp"
#include "cli/command/certificate/certificate.hpp"
#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::command::certificate {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using tests::fakes::FakeService;

const std::string kApi = "/quillmark/api/v1/";
// Fixed bytes keep the goldens stable; the fingerprint is a digest of whatever bytes come.
const std::string kFixed = "fixed certificate bytes";

std::string sh(const std::string& command) {
  const auto r = platform::process::Run("/bin/sh", {"-c", command});
  EXPECT_EQ(r.exitStatus, 0) << command << "\n" << r.err;
  return r.out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Compares with testdata/<name>; with UPDATE_GOLDEN set, writes the file instead.
void expectGolden(const std::string& name, const std::string& out) {
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    testsupport::writeFile(std::string(TESTDATA_DIR) + "/" + name, out);
    return;
  }
  EXPECT_EQ(out, testsupport::golden(TESTDATA_DIR, name));
}

json page(const json& items, int total) {
  return {{"items", items}, {"total", total}, {"offset", 0}, {"limit", 100}};
}

class CertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake = std::make_unique<FakeService>();
    pki = std::make_unique<testsupport::TempDir>();
    const std::string d = pki->str();
    sh("cd '" + d +
       "' && for n in one two; do openssl req -x509 -newkey ec -pkeyopt "
       "ec_paramgen_curve:P-256 -nodes -keyout $n.key -out $n.pem -days 2 -subj /CN=$n "
       "2>/dev/null && openssl x509 -in $n.pem -outform DER -out $n.der; done");
    der = testsupport::readFile(pki->join("one.der"));
  }
  static void TearDownTestSuite() {
    fake.reset();
    pki.reset();
  }
  void SetUp() override {
    fake->reset();
    io.ctx.SetClient(testsupport::clientForFake(*fake));
  }
  testsupport::CommandRun run(const std::vector<std::string>& args) {
    return testsupport::runUnderRoot(io, NewCertificateCommand(io.ctx), args);
  }
  static json certificate(const std::string& id, const std::string& bytes) {
    return {{"id", id},
            {"alias", "build-" + id},
            {"cert", base::base64Encode(bytes)},
            {"certificate_fingerprint", "not-the-real-one"},
            {"certificate_status", "ACTIVE"},
            {"keypair", {{"id", "kp-1"}}},
            {"account", {{"id", "acc-9"}}},
            {"auto_renewal", true},
            {"default_cert", true}};
  }

  static inline std::unique_ptr<FakeService> fake;
  static inline std::unique_ptr<testsupport::TempDir> pki;
  static inline std::string der;
  testsupport::StreamContext io;
};

TEST_F(CertificateTest, FingerprintIsComputedFromTheCertificateBytes) {
  fake->addRoute({"GET", kApi + "certificates/c-1", {}, {{200, certificate("c-1", der).dump()}}});
  const std::string file = pki->join("one.der");
  struct Case {
    std::string alg, encoding, expected;
  };
  std::vector<Case> cases;
  for (const char* alg : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    std::string hex = trimmed(sh(std::string("openssl x509 -inform DER -in '") + file +
                                 "' -noout -fingerprint -" + alg +
                                 " | cut -d= -f2 | tr -d : | "
                                 "tr A-F a-f"));
    std::string b64 = trimmed(sh(std::string("openssl dgst -") + base::toLower(alg) + " -binary '" +
                                 file + "' | base64 -w0"));
    cases.push_back({alg, "HEX", hex});
    cases.push_back({alg, "BASE64", b64});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alg + " " + c.encoding);
    const auto result = run({"certificate", "describe", "c-1", "--cert-hash-alg", c.alg,
                             "--cert-hash-encoding", c.encoding});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_THAT(result.out, HasSubstr("\ncertificate_fingerprint: " + c.expected + "\n"));
  }
  EXPECT_EQ(cases[7].expected.size(), 88u);  // SHA512 in base64 ends in "=="
}

TEST_F(CertificateTest, HashOptionsAreCheckedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string alg = "only SHA1|SHA256|SHA384|SHA512 allowed for cert-hash-alg";
  const std::string enc = "only HEX|BASE64 allowed for cert-hash-encoding";
  const std::vector<Case> cases = {
      {{"certificate", "ls", "--cert-hash-alg", "sha256"}, alg},
      {{"certificate", "ls", "--cert-hash-alg", "SHA-256"}, alg},
      {{"certificate", "describe", "c-1", "--cert-hash-alg", "SHA224"}, alg},
      {{"certificate", "desc", "c-1", "--cert-hash-encoding", "hex"}, enc},
      {{"certificate", "ls", "--page", "0", "--size", "0"},
       "page must be greater than 0 for pagination"},
      {{"certificate", "ls", "--page", "2", "--size", "0"},
       "size must be greater than 0 for pagination"},
      {{"certificate", "profile", "ls", "--page", "0"}, "page must be greater than 0"},
      {{"certificate", "profile", "ls", "--page", "1", "--size", "0"},
       "size must be greater than 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const auto result = run(c.args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(CertificateTest, AllPagesStopAtTheFirstEmptyPageAndAskForHundreds) {
  // The service promises 5 but delivers 2: the loop must end at the empty page.
  fake->addRoutes({
      {"GET",
       kApi + "certificates",
       "limit=100&offset=0",
       {{200, page(json::array({certificate("c-1", kFixed)}), 5).dump()}}},
      {"GET",
       kApi + "certificates",
       "limit=100&offset=1",
       {{200, page(json::array({certificate("c-2", kFixed)}), 5).dump()}}},
      {"GET", kApi + "certificates", "limit=100&offset=2", {{200, page(json::array(), 5).dump()}}},
  });
  const auto result = run({"certificate", "ls", "--size", "5", "--page", "-3"});
  ASSERT_TRUE(result.ok) << result.error;
  expectGolden("certificate-ls.golden", result.out);
  EXPECT_EQ(fake->requests().size(), 3u);
}

TEST_F(CertificateTest, DescriptionsAndCustomFields) {
  json absent = certificate("c-1", kFixed);
  json empty = absent;
  empty["custom_fields"] = json::array();
  json two = absent;
  two["custom_fields"] = {{{"metadata_id", "a"}, {"value", "1"}},
                          {{"metadata_id", "b"}, {"value", "2"}}};
  two["keypair"] = nullptr;
  two["default_cert"] = false;
  fake->addRoutes({{"GET", kApi + "certificates/absent", {}, {{200, absent.dump()}}},
                   {"GET", kApi + "certificates/empty", {}, {{200, empty.dump()}}},
                   {"GET", kApi + "certificates/two", {}, {{200, two.dump()}}}});
  for (const char* id : {"absent", "empty", "two"}) {
    SCOPED_TRACE(id);
    const auto result = run({"certificate", "describe", id});
    ASSERT_TRUE(result.ok) << result.error;
    expectGolden(std::string("describe-") + id + ".golden", result.out);
  }
}

TEST_F(CertificateTest, ProfileListAndDescriptions) {
  const json cc = {{"id", "p-cc"},
                   {"name", "public-code"},
                   {"status", "ACTIVE"},
                   {"auto_renewal", "ALLOW_OVERRIDE"},
                   {"cc_certificate_profile",
                    {{"id", "x"},
                     {"certificate_type", "EV_CODE_SIGNING"},
                     {"cc_validity_years", "3"},
                     {"custom_fields", json::array()}}}};
  const json ca = {{"id", "p-ca"},
                   {"name", "private-code"},
                   {"status", "ACTIVE"},
                   {"auto_renewal", "ENABLED"},
                   {"ca_certificate_profile",
                    {{"id", "y"},
                     {"profile", "CODE_SIGNING"},
                     {"body",
                      {{{"key", "validity.duration_value"}, {"value", 365}},
                       {{"key", "validity.duration_unit"}, {"value", "days"}},
                       {{"key", "validity.duration_value"}, {"value", 7}}}}}}};
  fake->addRoutes(
      {{"GET", kApi + "certificate-profiles", {}, {{200, page(json::array({cc, ca}), 2).dump()}}},
       {"GET", kApi + "certificate-profiles/p-cc", {}, {{200, cc.dump()}}},
       {"GET", kApi + "certificate-profiles/p-ca", {}, {{200, ca.dump()}}}});
  auto result = run({"certificate", "profile", "ls"});
  ASSERT_TRUE(result.ok) << result.error;
  expectGolden("profile-ls.golden", result.out);
  for (const char* id : {"p-cc", "p-ca"}) {
    SCOPED_TRACE(id);
    result = run({"certificate", "profile", "desc", id});
    ASSERT_TRUE(result.ok) << result.error;
    expectGolden(std::string("profile-") + id + ".golden", result.out);
  }
}

TEST_F(CertificateTest, ImportSendsTheDerBytesOpensslReads) {
  const std::string importPath = kApi + "keypairs/kp-1/certificates/import";
  fake->addRoute({"POST", importPath, {}, {{200, R"({"id":"new-cert"})"}}});
  const std::string both =
      pki->write("both.pem", "junk before\n" + testsupport::readFile(pki->join("one.pem")) +
                                 testsupport::readFile(pki->join("two.pem")));
  const std::string notCert = pki->write("key.pem", testsupport::readFile(pki->join("one.key")));
  const std::string expected = sh("openssl x509 -in '" + both + "' -outform DER");
  struct Case {
    std::vector<std::string> extra;
    std::string file;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{}, both, true},                         // the first block only
      {{}, pki->join("one.der"), true},         // no PEM block: the bytes as they are
      {{"--der"}, pki->join("one.der"), true},  //
      {{"--der"}, both, false},                 // PEM text is no DER
      {{}, notCert, false},                     // a key is no certificate
      {{}, pki->join("missing.pem"), false},    //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fake->reset();
    fake->addRoute({"POST", importPath, {}, {{200, R"({"id":"new-cert"})"}}});
    std::vector<std::string> args = {"certificate", "import", "kp-1", "my alias", c.file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto result = run(args);
    ASSERT_EQ(result.ok, c.ok) << result.error;
    if (!c.ok) {
      EXPECT_THAT(result.error, ::testing::StartsWith("failed to import given certificate: "));
      EXPECT_TRUE(fake->requests().empty());
      continue;
    }
    EXPECT_EQ(result.out, "new-cert\n");
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    const json body = json::parse(requests[0].body);
    EXPECT_EQ(base::base64Decode(body["certificate"]["cert"].get<std::string>()).value_or(""),
              c.file == both ? expected : der);
    EXPECT_EQ(body["certificate"]["alias"], "my alias");
    EXPECT_EQ(body["certificate"]["default_cert"], true);
  }
  // The service's refusal carries the prefix too.
  fake->reset();
  fake->addRoute({"POST", importPath, {}, {{400, "bad keypair"}}});
  const auto refused = run({"certificate", "import", "kp-1", "a", both, "--set-as-default=false"});
  EXPECT_THAT(refused.error, ::testing::StartsWith("failed to import given certificate: "));
  EXPECT_THAT(refused.error, HasSubstr("bad keypair"));
  EXPECT_EQ(json::parse(fake->requests().at(0).body)["certificate"]["default_cert"], false);
}

TEST_F(CertificateTest, DownloadTakesAtMostOneCertificateId) {
  fake->addRoute({"GET", kApi + "certificates/c-1", {}, {{200, certificate("c-1", der).dump()}}});
  testsupport::TempDir out;
  const auto two = run({"certificate", "download", "a", "b"});
  EXPECT_FALSE(two.ok);
  EXPECT_THAT(two.error, HasSubstr("\"sigil certificate download\" requires at most 1 argument."));
  for (const char* format : {"pem", "der", "p12"}) {
    SCOPED_TRACE(format);
    const auto result = run(
        {"cert", "save", "c-1", "-o", out.str(), "-f", format, "-n", std::string("c.") + format});
    ASSERT_TRUE(result.ok) << result.error;
  }
  EXPECT_EQ(sh("openssl x509 -in '" + out.join("c.pem") + "' -outform DER"), der);
  EXPECT_EQ(sh("openssl x509 -inform DER -in '" + out.join("c.der") + "' -outform DER"), der);
  // The default password opens the trust store.
  EXPECT_THAT(sh("keytool -list -keystore '" + out.join("c.p12") +
                 "' -storetype PKCS12 -storepass wobrelux 2>/dev/null"),
              HasSubstr("Your keystore contains 1 entry"));
  EXPECT_THAT(sh("openssl storeutl -provider legacy -provider default -passin pass:wobrelux "
                 "-certs '" +
                 out.join("c.p12") + "' | openssl x509 -noout -subject"),
              HasSubstr("CN = one"));
}

}  // namespace
}  // namespace keyvera::cli::command::certificate
