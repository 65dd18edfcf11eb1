// The whole road through the built programs: the provider registered and the keypair's
// certificate synced by sigil, a package signed by pkgseal through the service-backed provider
// with the service making the signature, then the entry and the provider removed again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "fixture.hpp"
#include "pkgseal/fixture.hpp"
#include "platform/cng/config.hpp"
#include "platform/process/process.hpp"

namespace keyvera::windowstest {
namespace {

using ::testing::HasSubstr;
using testing::readFile;
using testing::simplePackage;
using testing::writeZip;
namespace fs = std::filesystem;

// Runs the built sigil and pkgseal programs as child processes against an in-process FakeService,
// and judges them by exit status, output, the fake's request log and the files they leave. run()
// hands each child the variables of environment(), which point at the fake and at a platform root
// below the test's temporary folder, so what one command stores there the next one finds. The test
// process sets the same root for itself, because it also fills the modules folder and opens the
// certificate store directly. The steps of the long test build on each other and cannot be
// reordered.
class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEYVERA_PLATFORM_ROOT", platformRoot().c_str(), 1);
    // The image name that the registration names, in the modules folder.
    fs::create_directories(platform::cng::modulesDir());
    // copy_file without options throws when the target exists; the fixture and its temporary
    // folder are new for each test, so the name is free.
    fs::copy_file(KEYVERA_SERVICE_PROVIDER, platform::cng::modulesDir() / "qvksp.dll");
  }
  // The variable belongs to the whole process: left set, it would point later tests of this binary
  // at this test's folder.
  void TearDown() override { ::unsetenv("KEYVERA_PLATFORM_ROOT"); }

  fs::path platformRoot() const { return work_.path() / "platform"; }

  std::vector<std::string> environment() const {
    return {"HOME=" + work_.join("home"),
            "PATH=/usr/bin:/bin",
            "KEYVERA_PLATFORM_ROOT=" + platformRoot().string(),
            "QV_HOST=" + fake_.baseUrl(),
            "QV_API_KEY=test-api-key",
            "QV_CA_FILE=" + fake_.caFile(),
            "QV_LOG_OUTPUT=discard",
            "QV_SIGNATURE_ID_FILE=" + work_.join("signature-ids")};
  }

  platform::process::Result sigil(const std::vector<std::string>& args) const {
    return run(SIGIL_PATH, args);
  }
  platform::process::Result pkgseal(const std::vector<std::string>& args) const {
    return run(PKGSEAL_PATH, args);
  }
  // Also starts xmlsec1 and setpriv. A non-zero exit status comes back in the Result instead of
  // failing here, so tests can examine commands that are meant to fail.
  platform::process::Result run(const std::string& program,
                                const std::vector<std::string>& args) const {
    platform::process::Options options;
    options.environment = environment();
    return platform::process::Run(program, args, options);
  }

  // Counts only POSTs to the sign path of K1, so list requests do not disturb the number. The test
  // reads it as a running total: 1, then 2, and still 2 after the two failed signings.
  std::size_t signCalls() const {
    auto log = fake_.requests();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& r) {
      return r.method == "POST" && r.path == "/quillmark/api/v1/keypairs/K1/sign";
    }));
  }

  testsupport::TempDir work_;
  tests::fakes::FakeService fake_;
};

TEST_F(RoadTest, FromTheServiceToASignedPackage) {
  const TestCert cert = makeCert("Road Signer", "rsa");
  const nlohmann::json keypairs = {
      keypairJson("K1", "road-signer", {certJson("C1", "road-cert", cert)}, "ACTIVE", "RSA")};
  tests::fakes::addListRoutes(fake_, "keypairs", {{"is_signable_by_me", "true"}}, keypairs);
  tests::fakes::addListRoutes(fake_, "keypairs", {{"alias", "road-signer"}}, keypairs);
  tests::fakes::SignSpec spec;
  spec.keyPem = cert.keyPem;
  spec.id = "signature-1";
  // The fake signs with the key of the certificate that certsync stores; with another key the
  // verify steps below would fail. The one answer listed here serves both signings, which is why
  // signature-1 is recorded twice.
  fake_.addRoute({"POST",
                  "/quillmark/api/v1/keypairs/K1/sign",
                  std::nullopt,
                  {tests::fakes::FakeAnswer::Signing(spec)}});

  auto r = sigil({"windows", "ksp", "register"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = sigil({"windows", "ksp", "ls"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.out, HasSubstr("\nCorvane Quillmark KSP\n"));
  EXPECT_THAT(r.out, HasSubstr("\nCorvane Keyvera KSP\n"));

  const std::string synced =
      "Syncing certificate for alias: road-signer, ID: K1 and SHA1 "
      "Fingerprint: " +
      cert.thumbprint + " \n";
  // The second round shows that syncing again is harmless: the same line is printed and the store
  // still holds one certificate, not two.
  for (int round = 0; round < 2; ++round) {
    r = sigil({"windows", "certsync"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, synced);
    auto store = certstore::openSystemStore(certstore::Location::kCurrentUser, "MY", true);
    EXPECT_EQ(store->enumerate().size(), 1u);
  }

  const fs::path package = work_.path() / "report.docx";
  writeZip(package, simplePackage());
  // Upper case here and makeCert's own spelling in the later calls: both have to find the
  // certificate.
  std::string upper = cert.thumbprint;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  r = pkgseal({"sign", "--file", package.string(), "--cert-sha1-fp", upper});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "File successfully signed.\n");
  EXPECT_EQ(signCalls(), 1u);
  EXPECT_EQ(readFile(work_.join("signature-ids")), "signature-1\n");
  r = pkgseal({"verify", "--file", package.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Verify status: Success, Signature count: 1\n");

  // xmlsec1 agrees: the value that the fake made with the keypair's key verifies with the
  // synced certificate.
  const std::string certFile = work_.write("road.der", cert.der);
  // Counted so that the loop cannot pass by matching no part at all.
  int checkedSignatures = 0;
  for (const auto& [name, xml] : testing::readZip(package)) {
    // rfind with position 0 is a starts-with test. The _rels parts below the same folder hold
    // relationships, not signatures.
    if (name.rfind("package/services/digital-signature/xml-signature/", 0) != 0 ||
        name.find("_rels") != std::string::npos) {
      continue;
    }
    const std::string signature = work_.write("signature.xml", xml);
    // The id-attr option tells xmlsec1 that Id on Object is an ID, so that references of the form
    // #id resolve. Manifests are ignored, so the digests listed in them are left to pkgseal
    // verify.
    auto checked = run("/usr/bin/xmlsec1",
                       {"--verify", "--ignore-manifests", "--pubkey-cert-der", certFile,
                        "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object", signature});
    EXPECT_EQ(checked.exitStatus, 0) << checked.err;
    ++checkedSignatures;
  }
  EXPECT_EQ(checkedSignatures, 1);

  // A second signature: one more call, and both verify.
  r = pkgseal({"sign", "--file", package.string(), "--cert-sha1-fp", cert.thumbprint});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(signCalls(), 2u);
  EXPECT_EQ(readFile(work_.join("signature-ids")), "signature-1\nsignature-1\n");
  r = pkgseal({"verify", "--file", package.string()});
  EXPECT_EQ(r.out, "Verify status: Success, Signature count: 2\n");

  // The provider removed: the entry is still there, but nothing can reach its key.
  const std::string before = readFile(package.string());
  r = sigil({"windows", "ksp", "rm"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  r = sigil({"windows", "ksp", "ls"});
  EXPECT_EQ(r.out, "Listing all Key Storage Providers:\n\n");
  // The certificate is still found, so this is a signing failure and not the "No certificate
  // found" answer that follows certdesync. The comparison with before shows that the failed
  // attempt left the package's bytes alone.
  r = pkgseal({"sign", "--file", package.string(), "--cert-sha1-fp", cert.thumbprint});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, ::testing::StartsWith("Signing failed due to Exception : \n "));
  EXPECT_EQ(readFile(package.string()), before);

  // The entry removed: the thumbprint finds nothing.
  r = sigil({"windows", "certdesync"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "desyncing cert with friendly name: road-signer\n");
  r = pkgseal({"sign", "--file", package.string(), "--cert-sha1-fp", cert.thumbprint});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "No certificate found on Windows store (CurrentUser) for given cert-sha1-fp: " +
                       cert.thumbprint + "\n");
  EXPECT_EQ(readFile(package.string()), before);
  EXPECT_EQ(signCalls(), 2u);
}

// The root gives certsync the account option, and every request carries the account; certdesync
// has no such option.
TEST_F(RoadTest, AccountIdReachesCertsync) {
  // The route is set for both query parameters and answers with an empty list, so alias x cannot
  // be found. certsync reports that on stderr but still exits with 0.
  tests::fakes::addListRoutes(fake_, "keypairs",
                              {{"account_id", "acct-7"}, {"is_signable_by_me", "true"}}, {});
  auto r = sigil({"windows", "certsync", "--account-id", "acct-7", "--keypair-alias", "x"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "Certificate for keypair alias: x not found\n");
  ASSERT_EQ(fake_.requests().size(), 1u);
  r = sigil({"windows", "certdesync", "--account-id", "acct-7"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "unknown flag: --account-id\n");
}

// Without the rights to change the machine's store, the open fails with the access code.
TEST_F(RoadTest, UnprivilegedUserAndTheMachineStore) {
  auto setpriv = platform::process::LookPath("setpriv");
  if (::geteuid() != 0 || !setpriv) {
    GTEST_SKIP() << "needs root and setpriv to act as another user";
  }
  // This sets mode 0705: uid 65534 must be able to pass through the folder to reach the platform
  // root and its home.
  fs::permissions(work_.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(platformRoot());
  fs::create_directories(work_.path() / "home");
  // The home is open to everyone, so it cannot be what denies access; the machine store is left as
  // the cause.
  fs::permissions(work_.path() / "home", fs::perms::all);
  // setpriv is the program and sigil its argument, so the user has changed before sigil starts.
  // Clearing the groups drops the supplementary groups inherited from root.
  auto r = run(*setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", SIGIL_PATH, "windows",
                          "certdesync", "--store", "system"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error occured while trying to access certStore: Error getting system cert store: 5\n");
}

}  // namespace
}  // namespace keyvera::windowstest
