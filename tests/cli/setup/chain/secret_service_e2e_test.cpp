// sigil against the real Secret Service: `credentials save` stores both secrets in a private
// gnome-keyring, the next command's request carries the stored API key to the fake service,
// `credentials delete` removes the entry, and no file of the session holds a secret in clear.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_service.hpp"
#include "pkg/credentials/impl/helper.hpp"
#include "platform/credstore/credstore.hpp"
#include "platform/process/process.hpp"
#include "support/secret_session.hpp"
#include "support/tempdir.hpp"

namespace keyvera {
namespace {

using ::testing::HasSubstr;

constexpr const char* kTokenVar = "KEYVERA_CHAIN_TEST_TOKEN";
constexpr const char* kTarget = "Corvane-Hub-QVK-Credentials";
const std::string kEmptyTeams =
    "ID                  Name                Signatures Limit    Signatures Running Count   Team "
    "Active\n";

// sigil with the session's environment and the fake as its service; no secret in the environment.
platform::process::Result sigil(const tests::fakes::FakeService& fake,
                                const std::vector<std::string>& args) {
  std::vector<std::string> env = {"QV_HOST=" + fake.baseUrl(), "QV_CA_FILE=" + fake.caFile()};
  for (const char* name : {"HOME", "PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name)) {
      env.push_back(std::string(name) + "=" + value);
    }
  }
  platform::process::Options options;
  options.environment = env;
  return platform::process::Run(SIGIL_PATH, args, options);
}

int ourEntries() {
  int count = 0;
  for (const auto& entry : platform::credstore::SystemStore()->Enumerate()) {
    count += entry.TargetName == kTarget ? 1 : 0;
  }
  return count;
}

// The steps inside the private session.
void saveUseDelete(const std::string& token) {
  const std::string key = "k-" + token;
  const std::string password = "p-" + token;
  tests::fakes::FakeService fake(tests::fakes::FakeOptions{key, false});
  fake.addRoute({"GET", "/quillmark/api/v1/users/me/teams", {}, {{200, "[]"}}});
  ASSERT_EQ(ourEntries(), 0);

  auto saved = sigil(fake, {"credentials", "save", key, password});
  ASSERT_EQ(saved.exitStatus, 0) << saved.err;
  EXPECT_EQ(saved.out, "Credentials saved to OS store\n");
  EXPECT_EQ(ourEntries(), 1);

  auto listed = sigil(fake, {"team", "ls"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_EQ(listed.out, kEmptyTeams);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].header("X-Api-Key") == std::vector<std::string>{key})
      << "the stored API key was not sent";

  auto deleted = sigil(fake, {"credentials", "delete"});
  ASSERT_EQ(deleted.exitStatus, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Credentials deleted from OS store\n");
  EXPECT_EQ(ourEntries(), 0);

  // The entry is gone: the next run has no API key and the service refuses it.
  auto refused = sigil(fake, {"team", "ls"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err, HasSubstr("status_code=401"));
  requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].header("X-Api-Key").empty() ||
              requests[1].header("X-Api-Key") == std::vector<std::string>{""});

  const std::string log =
      testsupport::readFile(std::string(std::getenv("HOME")) + "/.quillmark/logs/sigil.log");
  EXPECT_THAT(log, HasSubstr("Picking up API Key from OS Credential Store"));
  EXPECT_THAT(log, HasSubstr("Picking up Client Certificate Password from OS Credential Store"));
  EXPECT_THAT(log, HasSubstr("credentials not found in native keychain"));
}

// Two saves at once, round after round: each round ends with exactly one entry, holding the
// record of a save that reported success.
void concurrentSaves(const std::string& token) {
  tests::fakes::FakeService fake(tests::fakes::FakeOptions{"", false});
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<pkg::credentials::Credentials> records = {
        {"a-key-" + token, "a-pw-" + token}, {"b-key-" + token, "b-pw-" + token}};
    std::vector<platform::process::Result> runs(records.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < records.size(); ++i) {
      threads.emplace_back([&, i] {
        runs[i] = sigil(
            fake, {"credentials", "save", records[i].ApiKey, records[i].ClientCertificatePassword});
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    ASSERT_EQ(ourEntries(), 1);
    const pkg::credentials::Credentials stored =
        pkg::credentials::impl::NewHelper()->GetCredentials();
    bool fromASuccessfulSave = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
      fromASuccessfulSave |= runs[i].exitStatus == 0 && stored == records[i];
    }
    EXPECT_TRUE(fromASuccessfulSave) << "the entry is not the record of a save that succeeded";
  }
}

// Runs `steps` (given the test's token) inside a private session, and checks afterwards that no
// file of the session holds the token.
void inPrivateSession(void (*steps)(const std::string&)) {
  if (testsupport::inPrivateSession()) {
    const char* token = std::getenv(kTokenVar);
    ASSERT_NE(token, nullptr);
    steps(token);
    return;
  }
  KEYVERA_SKIP_WITHOUT_PRIVATE_SESSION();
  testsupport::TempDir dir;
  const std::string token = testsupport::randomToken();
  const testsupport::SessionRun run =
      testsupport::runInPrivateSession(dir.path(), {std::string(kTokenVar) + "=" + token});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test.")) << run.output;
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "home/.quillmark/logs/sigil.log"));

  // Neither secret is in any file of the session: log, keyring (encrypted at rest), the rest.
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (file.is_regular_file()) {
      EXPECT_EQ(testsupport::readFile(file.path().string()).find(token), std::string::npos)
          << file.path() << " holds a secret";
    }
  }
}

TEST(SigilSecretService, SaveUseDeleteInPrivateSession) {
  inPrivateSession(saveUseDelete);
}

TEST(SigilSecretService, ConcurrentSavesLeaveOneCompleteEntry) {
  inPrivateSession(concurrentSaves);
}

}  // namespace
}  // namespace keyvera
