// The Secret Service store against a real gnome-keyring-daemon. The test starts a private D-Bus
// session with its own keyring (HOME and the XDG folders in a temporary directory, unlocked with
// a test password) and runs itself again inside it, so the user's own keyring is never touched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pkg/credentials/impl/helper.hpp"
#include "platform/credstore/credstore.hpp"
#include "support/failure_text.hpp"
#include "support/scoped_env.hpp"
#include "support/secret_session.hpp"
#include "support/tempdir.hpp"

namespace keyvera::platform::credstore {
namespace {

using ::testing::HasSubstr;

constexpr const char* kSecretVar = "KEYVERA_CREDSTORE_TEST_SECRET";

Credential entry(std::string target, std::string user, std::string blob, Persist persist,
                 std::vector<Attribute> attributes) {
  return Credential{std::move(target), std::move(user), std::move(blob), persist,
                    std::move(attributes)};
}

void expectSame(const Credential& got, const Credential& want) {
  EXPECT_EQ(got.TargetName, want.TargetName);
  EXPECT_EQ(got.UserName, want.UserName);
  EXPECT_TRUE(got.Blob == want.Blob) << "the secret differs";
  EXPECT_EQ(got.Persistence, want.Persistence);
  EXPECT_EQ(got.Attributes, want.Attributes);
}

// The checks made inside the private session.
void exerciseSecretService(const std::string& secret) {
  std::shared_ptr<Store> store = SystemStore();
  ASSERT_TRUE(store->Enumerate().empty());
  EXPECT_THROW(store->Read("kv-test-target"), NotFound);
  EXPECT_THROW(store->Delete("kv-test-target"), NotFound);

  const Credential first = entry("kv-test-target", "someone", "first-" + secret,
                                 Persist::kLocalMachine, {{"label", "Docker Credentials"}});
  store->Write(first);
  expectSame(store->Read("kv-test-target"), first);

  // Same target, other user name and attributes: replaced, not added.
  const Credential second =
      entry("kv-test-target", "someone-else", std::string("bin\0ary-", 8) + secret,
            Persist::kLocalMachine, {{"a", "1"}, {"label", "Docker Credentials"}});
  store->Write(second);
  expectSame(store->Read("kv-test-target"), second);
  ASSERT_EQ(store->Enumerate().size(), 1u);

  const Credential session =
      entry("https://kv-other/target", "u", "session-" + secret, Persist::kSession, {});
  store->Write(session);
  std::vector<Credential> all = store->Enumerate();
  ASSERT_EQ(all.size(), 2u);
  std::vector<std::string> names{all[0].TargetName, all[1].TargetName};
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("kv-test-target", "https://kv-other/target"));
  expectSame(store->Read("https://kv-other/target"), session);

  // Secret Service attributes are texts: a target that is not UTF-8 is refused up front.
  EXPECT_THROW(store->Write(entry("bad\xFF", "u", secret, Persist::kLocalMachine, {})),
               base::Error);
  EXPECT_EQ(store->Enumerate().size(), 2u);

  store->Delete("kv-test-target");
  EXPECT_THROW(store->Read("kv-test-target"), NotFound);
  store->Delete("https://kv-other/target");
  EXPECT_TRUE(store->Enumerate().empty());

  // The credential helper over this store, as the commands use it.
  auto helper = pkg::credentials::impl::NewHelper(store);
  helper->DeleteCredentials();
  const pkg::credentials::Credentials saved{secret + "<&>", "pw-" + secret};
  helper->SaveCredentials(saved);
  EXPECT_TRUE(helper->GetCredentials() == saved) << "the secrets differ";
  helper->SaveCredentials({"replaced-" + secret, ""});
  EXPECT_TRUE(helper->GetCredentials().ApiKey == "replaced-" + secret) << "not replaced";
  helper->DeleteCredentials();
  EXPECT_THROW(helper->GetCredentials(), base::Error);
  helper->DeleteCredentials();
  EXPECT_TRUE(store->Enumerate().empty());

  // Left in the keyring so the outer test can check that the files on disk do not hold it.
  helper->SaveCredentials({secret, secret});
}

TEST(SecretServiceStore, SaveReadEnumerateDeleteInPrivateSession) {
  if (const char* secret = std::getenv(kSecretVar);
      secret != nullptr && testsupport::inPrivateSession()) {
    exerciseSecretService(secret);
    return;
  }
  KEYVERA_SKIP_WITHOUT_PRIVATE_SESSION();
  testsupport::TempDir dir;
  const std::string secret = "kv-secret-" + testsupport::randomToken();
  const testsupport::SessionRun run =
      testsupport::runInPrivateSession(dir.path(), {std::string(kSecretVar) + "=" + secret});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test.")) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "home/.local/share/keyrings"))
      << "the keyring was not made in the private home";

  // The keyring encrypts at rest: no file of the session, the keyring's included, holds it.
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (file.is_regular_file()) {
      EXPECT_EQ(testsupport::readFile(file.path()).find(secret), std::string::npos)
          << file.path() << " holds the secret";
    }
  }
}

TEST(SecretServiceStore, WithoutServiceEveryCallFailsClearly) {
  testsupport::TempDir dir;
  const testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                   "unix:path=" + (dir.path() / "no-bus").string());

  std::shared_ptr<Store> store = SystemStore();
  auto failure = [](auto&& call) { return testsupport::failureText<NotFound>(call, "not found"); };
  const Credential credential =
      entry("t", "u", "s3cret", Persist::kLocalMachine, {{"label", "Docker Credentials"}});
  for (const std::string& text :
       {failure([&] { store->Write(credential); }), failure([&] { store->Read("t"); }),
        failure([&] { store->Enumerate(); }), failure([&] { store->Delete("t"); })}) {
    EXPECT_THAT(text, HasSubstr("no Secret Service is reachable on the session bus"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("s3cret")));
  }

  // The helper turns that into its own messages; deleting does not pretend to have succeeded.
  auto helper = pkg::credentials::impl::NewHelper(store);
  EXPECT_THAT(failure([&] { helper->GetCredentials(); }),
              HasSubstr("failed retrieving credentials from windows credential manager: no "
                        "Secret Service is reachable"));
  EXPECT_THAT(failure([&] {
                helper->SaveCredentials({"k", "p"});
              }),
              HasSubstr("failed to store credentials in windows credential manager: no Secret "
                        "Service is reachable"));
  EXPECT_THAT(failure([&] { helper->DeleteCredentials(); }),
              HasSubstr("failed to delete credentials from windows credential manager: no "
                        "Secret Service is reachable"));
}

// Where no session bus can be found at all, every call fails without loading libsecret (and
// glib beneath it); a bus socket in the runtime folder is enough to try.
TEST(SecretServiceStore, WithoutAnyBusTheLibraryIsNotLoaded) {
  testsupport::TempDir dir;
  const testsupport::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const testsupport::ScopedEnv display("DISPLAY", std::nullopt);
  const testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto loaded = [] {
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
      ::dlclose(handle);
    }
    return handle != nullptr;
  };
  std::shared_ptr<Store> store = SystemStore();
  const Credential credential = entry("t", "u", "s3cret", Persist::kLocalMachine, {});

  // No bus file, then a bus that is a plain file: nothing is loaded.
  for (const bool plainFile : {false, true}) {
    if (plainFile) {
      testsupport::writeFile(dir.path() / "bus", "");
    }
    for (const std::string& text : {testsupport::failureText([&] { store->Write(credential); }),
                                    testsupport::failureText([&] { store->Read("t"); }),
                                    testsupport::failureText([&] { store->Enumerate(); }),
                                    testsupport::failureText([&] { store->Delete("t"); })}) {
      EXPECT_THAT(text, ::testing::StartsWith("no Secret Service is reachable on the session bus"));
    }
    EXPECT_FALSE(loaded()) << "plain file: " << plainFile;
  }

  // A socket there (one that speaks no D-Bus) is tried: the library is loaded and fails.
  std::filesystem::remove(dir.path() / "bus");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string path = (dir.path() / "bus").string();
  ASSERT_LT(path.size(), sizeof where.sun_path);
  std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  ::close(listener);  // the socket file stays; connecting to it is refused
  EXPECT_THAT(testsupport::failureText([&] { store->Enumerate(); }),
              HasSubstr("no Secret Service is reachable on the session bus"));
  EXPECT_TRUE(loaded());
}

TEST(SecretServiceStore, WithoutTheLibraryEveryCallFailsClearly) {
  testsupport::TempDir dir;
  // A bus that seems to be there, so that the library is looked for.
  const testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                   "unix:path=" + (dir.path() / "no-bus").string());
  std::shared_ptr<Store> store = SecretServiceStoreFrom("libkeyvera-absent-secret.so.0");
  const Credential credential = entry("t", "u", "s3cret", Persist::kLocalMachine, {});
  for (const std::string& text : {testsupport::failureText([&] { store->Write(credential); }),
                                  testsupport::failureText([&] { store->Read("t"); }),
                                  testsupport::failureText([&] { store->Enumerate(); }),
                                  testsupport::failureText([&] { store->Delete("t"); })}) {
    EXPECT_THAT(text, ::testing::StartsWith("the Secret Service library "
                                            "libkeyvera-absent-secret.so.0 could not be loaded"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("s3cret")));
  }
}

}  // namespace
}  // namespace keyvera::platform::credstore
