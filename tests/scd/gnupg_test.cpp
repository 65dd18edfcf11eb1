// sigil-card under real GnuPG: gpg-agent starts it as its card daemon, gpg makes OpenPGP keys
// on the card's keys, signs through it, and the signatures verify with the exported public keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "fakes/gpg_keys.hpp"
#include "scd/child.hpp"
#include "support/tempdir.hpp"

namespace keyvera::scd {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using tests::fakes::GpgTestKey;
using testsupport::TempDir;

// A GnuPG home of its own; every agent started in it is ended with it.
class GnupgHome {
 public:
  GnupgHome(const fs::path& dir, std::map<std::string, std::string> env)
      : dir_(dir), env_(std::move(env)) {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    env_["GNUPGHOME"] = dir_.string();
  }
  ~GnupgHome() { run({"/usr/bin/gpgconf", "--kill", "all"}); }
  GnupgHome(const GnupgHome&) = delete;
  GnupgHome& operator=(const GnupgHome&) = delete;

  const fs::path& dir() const { return dir_; }
  Child::Result run(const std::vector<std::string>& argv, const std::string& input = "") const {
    Child child(argv, env_);
    child.write(input);
    return child.finish();
  }
  Child::Result gpg(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(),
                {"/usr/bin/gpg", "--batch", "--no-tty", "--pinentry-mode", "loopback"});
    return run(args, input);
  }

 private:
  fs::path dir_;
  std::map<std::string, std::string> env_;
};

std::string gpgKeyType(const GpgTestKey& key) {
  return key.keyAlg == "RSA" ? "RSA" : key.keyAlg == "ECDSA" ? "ECDSA" : "EDDSA";
}

TEST(GnuPG, SignsThroughTheCard) {
  if (!fs::exists("/usr/bin/gpg") || !fs::exists("/usr/bin/gpg-agent")) {
    GTEST_SKIP() << "GnuPG is not installed (scripts/install-deps)";
  }
  ::signal(SIGPIPE, SIG_IGN);
  tests::fakes::FakeService fake;
  std::vector<GpgTestKey> keys;
  for (const char* kind : {"rsa2048", "rsa3072", "p256", "p384", "ed25519", "bp256"}) {
    keys.push_back(tests::fakes::makeGpgTestKey(kind, std::string(kind) + "-card-key"));
  }
  fake.addRoutes(tests::fakes::gpgKeypairRoutes(keys));

  TempDir home;
  const std::map<std::string, std::string> env = {
      {"HOME", home.str()},           {"PATH", "/usr/bin:/bin"},
      {"QV_HOST", fake.baseUrl()},    {"QV_CA_FILE", fake.caFile()},
      {"QV_API_KEY", "test-api-key"}, {"QV_CLIENT_CERT_PASSWORD", "unused"},
      {"QV_LOG_OUTPUT", "file"},      {"QV_LOG_DIR", home.str()},
      {"QV_LOG_LEVEL", "debug"},      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
  };
  GnupgHome gnupg(home.path() / "g", env);
  testsupport::writeFile(gnupg.dir() / "gpg-agent.conf",
                         std::string("scdaemon-program ") + SIGIL_CARD + "\n");
  const auto logOnFailure = [&] {
    return "sigil-card.log:\n" + testsupport::readFile(home.join("sigil-card.log"));
  };

  // The card's keys as the agent sees them.
  const auto learn = gnupg.run({"/usr/bin/gpg-connect-agent", "SCD LEARN --force", "/bye"});
  ASSERT_EQ(learn.status, 0) << learn.err;
  for (const auto& key : keys) {
    EXPECT_NE(learn.out.find("S KEYPAIRINFO " + key.keygrip + " " + key.alias + "\n"),
              std::string::npos)
        << learn.out;
  }
  EXPECT_NE(learn.out.find("\nOK\n"), std::string::npos) << learn.out;

  // gpg --card-status makes the agent learn the card: a stub key per keygrip.
  const auto status = gnupg.gpg({"--card-status"});
  EXPECT_NE(status.out.find("D27600000000000000000000"), std::string::npos)
      << status.out << status.err << logOnFailure();
  for (const auto& key : keys) {
    EXPECT_TRUE(fs::exists(gnupg.dir() / "private-keys-v1.d" / (key.keygrip + ".key")))
        << key.alias << "\n"
        << status.err << logOnFailure();
  }

  // OpenPGP keys on the card's keys: their self-signatures are made through the card.
  for (const auto& key : keys) {
    SCOPED_TRACE(key.alias);
    const std::string params = "Key-Type: " + gpgKeyType(key) + "\nKeygrip: " + key.keygrip +
                               "\nKey-Usage: sign\nName-Real: " + key.alias +
                               "\nExpire-Date: 0\n%no-protection\n%commit\n";
    const auto made = gnupg.gpg({"--gen-key"}, params);
    ASSERT_EQ(made.status, 0) << made.err << logOnFailure();
  }
  const auto listed = gnupg.gpg({"--with-keygrip", "--list-keys"});
  for (const auto& key : keys) {
    EXPECT_NE(listed.out.find("Keygrip = " + key.keygrip), std::string::npos) << listed.out;
  }

  // Inline and detached signatures with each key, verified in another home that knows only the
  // exported public keys.
  const std::string file = home.write("document.txt", "a document signed by the service\n");
  GnupgHome verifier(home.path() / "v", env);
  const auto exported = gnupg.gpg({"--export", "--armor"});
  ASSERT_EQ(exported.status, 0);
  ASSERT_EQ(verifier.gpg({"--import"}, exported.out).status, 0);
  for (const auto& key : keys) {
    SCOPED_TRACE(key.alias);
    const std::string inlineSig = home.join(key.alias + ".gpg");
    const std::string detached = home.join(key.alias + ".sig");
    const auto sign = gnupg.gpg({"--yes", "-u", key.alias, "-o", inlineSig, "--sign", file});
    ASSERT_EQ(sign.status, 0) << sign.err << logOnFailure();
    const auto detach =
        gnupg.gpg({"--yes", "-u", key.alias, "-o", detached, "--detach-sign", file});
    ASSERT_EQ(detach.status, 0) << detach.err << logOnFailure();
    const auto v1 = verifier.gpg({"--verify", inlineSig});
    EXPECT_EQ(v1.status, 0) << v1.err;
    EXPECT_NE(v1.err.find("Good signature from \"" + key.alias + "\""), std::string::npos)
        << v1.err;
    const auto v2 = verifier.gpg({"--verify", detached, file});
    EXPECT_EQ(v2.status, 0) << v2.err;
    // A changed document does not verify.
    const std::string changed = home.write("changed.txt", "a document signed by someone else\n");
    EXPECT_NE(verifier.gpg({"--verify", detached, changed}).status, 0);
  }
}

}  // namespace
}  // namespace keyvera::scd
