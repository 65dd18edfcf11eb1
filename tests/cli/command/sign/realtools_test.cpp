// The whole road with real signing tools: the keypair's private key on a SoftHSM2 token, reached
// through a PKCS#11 module that keeps the service library's contract (keypair filter, signature
// IDs), osslsigncode and jarsigner started by sigil from the fake's signing configuration, and
// the tools' own verifiers checking the result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/encoding.hpp"
#include "cli/command/sign/sign_fixture.hpp"

namespace keyvera::tests::sign {
namespace {

using ::testing::HasSubstr;

// Checked for existence in SetUp and handed to sigil as --openssl-pkcs11-engine. The folder is
// specific to 64-bit x86, so on another architecture the check skips the tests instead of failing
// them.
constexpr const char* kEngine = "/usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so";
// The one name that ties the parts together: make-token receives it, the fake lists its keypair
// under it, and the signCommand lines look the key up by it through {{.keypairAlias}}.
constexpr const char* kAlias = "release-key";

// EVP_Digest stores the real length in size, so 16 of the EVP_MAX_MD_SIZE bytes in the buffer are
// encoded and the rest, which stay uninitialised, are left out.
std::string md5(const std::string& data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), sum, &size, EVP_md5(), nullptr);
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(sum), size));
}

// The two entries differ in how the result comes back. osslsigncode has inPlaceSigning "false" and
// writes to {{.tempFile}}, which sigil then puts in place of the input; jarsigner lacks that
// member and changes {{.file}} itself. Paths stand in quotes because the tests use folders with
// blanks. The digAlgMapping turns SHA256 into the spelling osslsigncode gets after -h.
json realConfig() {
  return json::parse(R"({
    "extensionScan": [".exe", ".jar"],
    "toolToExtensionMapping": {"osslsigncode": [".exe"], "jarsigner": [".jar"]},
    "authenticodeTools": ["osslsigncode"],
    "defaultFileTypeMapping": {"windows": {".exe": "osslsigncode", ".jar": "jarsigner"}},
    "osslsigncode": {
      "signCommand": "osslsigncode sign -pkcs11engine \"{{.opensslPKCS11EnginePath}}\" -pkcs11module \"{{.pkcs11Module}}\" -key \"pkcs11:token=qvk;object={{.keypairAlias}};type=private;pin-value=1234\" -certs \"{{.certFile}}\" -h {{.digAlg}} -in \"{{.file}}\" -out \"{{.tempFile}}\"",
      "verifyCommand": "osslsigncode verify -in \"{{.file}}\" -CAfile \"{{.certFile}}\"",
      "inPlaceSigning": "false",
      "digAlgMapping": {"SHA256": "sha256", "": "sha256"},
      "defaultValues": {"digestAlgorithm": "SHA256"}
    },
    "jarsigner": {
      "signCommand": "jarsigner -keystore NONE -storetype PKCS11 -addprovider SunPKCS11 -providerArg \"{{.configFile}}\" -storepass 1234 \"{{.file}}\" \"{{.keypairAlias}}\"",
      "verifyCommand": "jarsigner -verify \"{{.file}}\"",
      "defaultValues": {"digestAlgorithm": "SHA-256"}
    }
  })");
}

class RealToolsTest : public SigilFixture {
 protected:
  void SetUp() override {
    SigilFixture::SetUp();
    for (const char* tool :
         {"/usr/bin/osslsigncode", "/usr/bin/jarsigner", "/usr/bin/softhsm2-util",
          "/usr/bin/pkcs11-tool", "/usr/bin/ld", kEngine}) {
      // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without
      // the tools reports skipped tests, not failed ones.
      if (!fs::exists(tool)) {
        GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
      }
    }
    // The real tools, not the stand-in.
    for (const char* tool : {"osslsigncode", "jarsigner"}) {
      // sigil searches tools() before /usr/bin. With the two links gone, the lookup falls through
      // to the installed programs.
      fs::remove(tools() / tool);
    }
    ASSERT_EQ(sh(std::string("'") + FAKES_DIR + "/pkcs11_forward/make-token' '" + token().string() +
                 "' " + kAlias),
              0);
    certDer = testsupport::readFile((token() / "cert.der").string());
    fake->addRoutes({
        {"GET",
         std::string(kApi) + "keypairs",
         {},
         {{200,
           json{{"items", {{{"id", "K1"}, {"alias", kAlias}, {"certificates", {{{"id", "C1"}}}}}}},
                {"total", 1},
                {"offset", 0},
                {"limit", 100}}
               .dump()}}},
        {"GET",
         std::string(kApi) + "certificates/C1",
         {},
         {{200,
           json{{"id", "C1"}, {"alias", kAlias}, {"cert", base::base64Encode(certDer)}}.dump()}}},
    });
    config(realConfig());
    metadataIds({"p11-1"});
  }
  fs::path token() const { return dir.path() / "hsm token"; }
  // Handed to sigil as an extra variable, because the SoftHSM2 library loaded inside the signing
  // tool finds its token through it.
  std::vector<std::string> env() const {
    return {"SOFTHSM2_CONF=" + (token() / "softhsm2.conf").string()};
  }
  std::string certDer;
};

TEST_F(RealToolsTest, OsslsigncodeSignsAPeFileThroughATemporaryCopy) {
  const fs::path input = work() / "in put";
  fs::create_directories(input);
  const std::string exe = (input / "app.exe").string();
  ASSERT_EQ(sh(std::string("'") + FAKES_DIR + "/pkcs11_forward/make-pe' '" + exe + "'"), 0);
  const std::string original = testsupport::readFile(exe);

  // The input is the folder, not the file, so app.exe has to be found through
  // toolToExtensionMapping.
  const auto r =
      sigil({"sign", "-t", "osslsigncode", "-k", kAlias, "-d", "SHA256", "--pkcs11-module",
             FORWARD_MODULE, "--openssl-pkcs11-engine", kEngine, "-i", input.string()},
            env());
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("signCommand command for file " + exe + " was SUCCESSFUL\n"));
  EXPECT_THAT(r.out, ::testing::EndsWith("p11-1\n"));
  const std::string signedFile = testsupport::readFile(exe);
  EXPECT_NE(signedFile, original);
  // The tool's own verifier is run outside sigil, with the signing certificate as its trust root.
  // A changed file alone would not prove a valid signature.
  EXPECT_EQ(sh("osslsigncode verify -in '" + exe + "' -CAfile '" + (token() / "cert.pem").string() +
               "' >/dev/null 2>&1"),
            0);
  // The metadata describes the file before and after: after is the signed result.
  const auto sent = metadataSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "p11-1");
  EXPECT_EQ(sent[0].second["checksum_before_signing"], md5(original));
  EXPECT_EQ(sent[0].second["checksum_after_signing"], md5(signedFile));
  EXPECT_EQ(sent[0].second["digest_algorithm"], "sha256");
  EXPECT_EQ(sent[0].second["file_location"], input.string());
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  // The fingerprint road: a certificate file and a fingerprint, no download.
  fake->reset();
  config(realConfig());
  metadataIds({"p11-1"});
  // A fresh unsigned file replaces the signed one; otherwise the verification at the end could
  // pass on the first run's signature.
  ASSERT_EQ(sh(std::string("'") + FAKES_DIR + "/pkcs11_forward/make-pe' '" + exe + "'"), 0);
  const auto f = sigil({"sign", "-t", "osslsigncode", "-k", kAlias, "-f", "ab12", "--certificate",
                        (token() / "cert.pem").string(), "--pkcs11-module", FORWARD_MODULE,
                        "--openssl-pkcs11-engine", kEngine, "-i", exe},
                       env());
  ASSERT_EQ(f.exitStatus, 0) << f.out << f.err;
  EXPECT_THAT(f.out, HasSubstr("was SUCCESSFUL"));
  for (const auto& request : fake->requests()) {
    EXPECT_THAT(request.path, ::testing::Not(HasSubstr("certificates")));
  }
  EXPECT_EQ(sh("osslsigncode verify -in '" + exe + "' -CAfile '" + (token() / "cert.pem").string() +
               "' >/dev/null 2>&1"),
            0);
}

TEST_F(RealToolsTest, TheProviderSignsOnlyForTheNamedKeypair) {
  const std::string exe = (work() / "app.exe").string();
  ASSERT_EQ(sh(std::string("'") + FAKES_DIR + "/pkcs11_forward/make-pe' '" + exe + "'"), 0);
  const std::string original = testsupport::readFile(exe);
  // The tool asks for the token's key while sigil names another keypair: the module refuses the
  // key, the tool fails, the file stays as it was and no signature is recorded.
  json cfg = realConfig();
  std::string& command = cfg["osslsigncode"]["signCommand"].get_ref<std::string&>();
  // 17 is the length of {{.keypairAlias}}. The tool's key lookup now names release-key whatever -k
  // says.
  command.replace(command.find("{{.keypairAlias}}"), 17, kAlias);
  fake->reset();
  config(cfg);
  // A failing tool alone leaves the exit status at 0, hence --exit-non-zero-on-fail. The
  // certificate is given as a file, so the unknown alias needs no certificate download.
  const auto r = sigil(
      {"sign", "-k", "other", "--certificate", (token() / "cert.pem").string(), "--pkcs11-module",
       FORWARD_MODULE, "--openssl-pkcs11-engine", kEngine, "-i", exe, "--exit-non-zero-on-fail"},
      env());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, HasSubstr("signCommand command for file " + exe + " FAILED\n"));
  // osslsigncode writes to the temporary copy, so a failed run has nothing to put in place of the
  // input.
  EXPECT_EQ(testsupport::readFile(exe), original);
  EXPECT_THAT(metadataSent(), ::testing::IsEmpty());
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(RealToolsTest, JarsignerSignsAJarInPlace) {
  const fs::path input = work() / "jar folder";
  fs::create_directories(input);
  testsupport::writeFile(dir.path() / "content" / "a.txt", "hello");
  const std::string jar = (input / "app.jar").string();
  // The cd makes the archive entry a plain a.txt instead of a path, and && turns a failed cd into
  // a failed setup.
  ASSERT_EQ(sh("cd '" + (dir.path() / "content").string() + "' && jar cf '" + jar + "' a.txt"), 0);
  const std::string cfg = (dir.path() / "p11 config" / "qvk.cfg").string();
  // SunPKCS11 loads the library named here, so signing passes through the forwarding module with
  // its keypair filter and signature IDs. slotListIndex 0 takes the first slot in the list.
  testsupport::writeFile(
      cfg, std::string("name = qvk\nlibrary = ") + FORWARD_MODULE + "\nslotListIndex = 0\n");

  const auto r = sigil({"sign", "-k", kAlias, "--config-file", cfg, "-i", input.string()}, env());
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("signCommand command for file " + jar + " was SUCCESSFUL\n"));
  const auto verified = platform::process::Run("/usr/bin/jarsigner", {"-verify", jar});
  EXPECT_EQ(verified.exitStatus, 0);
  // The text matters as much as the status, because jarsigner -verify also exits with 0 for an
  // unsigned jar.
  EXPECT_THAT(verified.out, HasSubstr("jar verified."));
  const auto sent = metadataSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second["signing_tool"], "jarsigner");
  EXPECT_EQ(sent[0].second["checksum_after_signing"], md5(testsupport::readFile(jar)));

  // sign verify runs the tool's verifier.
  const auto v = sigil({"sign", "verify", "-i", jar}, env());
  EXPECT_EQ(v.exitStatus, 0);
  EXPECT_THAT(v.out, HasSubstr("jar verified."));
  EXPECT_THAT(v.out, HasSubstr("verifyCommand command for file " + jar + " was SUCCESSFUL\n"));
}

}  // namespace
}  // namespace keyvera::tests::sign
