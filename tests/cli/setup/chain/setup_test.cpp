// The whole per-run set-up: configuration, logging into the log file, the credential chain and
// the client, with the credential store in memory and the fake service as the peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "cli/setup/setup.hpp"
#include "client/context.hpp"
#include "fakes/fake_service.hpp"
#include "pkg/credentials/impl/helper.hpp"
#include "platform/credstore/memory.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::setup {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The set-up knows no program of its own: the User-Agent and the log file are the ones handed in.
TEST(Setup, CredentialsFromTheStoreReachTheServiceUnderTheProgramsName) {
  const std::string key = "stored-key-4b1d";
  tests::fakes::FakeService fake(tests::fakes::FakeOptions{key, false});
  fake.addRoute({"GET", "/quillmark/api/v1/users/me/teams", {}, {{200, "[]"}}});
  testsupport::TempDir home;
  const std::map<std::string, std::string> vars = {
      {"HOME", home.str()}, {"QV_HOST", fake.baseUrl()}, {"QV_CA_FILE", fake.caFile()}};
  const Environment env = [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto store = std::make_shared<platform::credstore::MemoryStore>();
  pkg::credentials::impl::NewHelper(store)->SaveCredentials({key, "stored-pw-4b1d"});

  const Program card{"Keyvera-GnuPG-SCD/1.4.0 (windows; amd64)", "sigil-card.log"};
  SetupResult result = setup(
      card, env, "/opt/sigil", [] { return std::string("acc-9"); },
      [&] { return pkg::credentials::impl::NewHelper(store); });

  EXPECT_EQ(result.credentials.Host, fake.baseUrl());
  EXPECT_EQ(result.credentials.SourceOfApiKey, "OS credential store");
  EXPECT_EQ(result.credentials.SourceOfClientPassword, "OS credential store");
  ASSERT_TRUE(result.client);
  result.client->GetAllUserTeams(client::Context::Background(), {});
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].header("X-Api-Key") == std::vector<std::string>{key});
  EXPECT_EQ(requests[0].rawQuery, "account_id=acc-9");
  EXPECT_THAT(requests[0].header("User-Agent"),
              ElementsAre("Keyvera-GnuPG-SCD/1.4.0 (windows; amd64)"));

  const std::string log = testsupport::readFile(home.str() + "/.quillmark/logs/sigil-card.log");
  EXPECT_THAT(log, HasSubstr("Picking up API Key from OS Credential Store"));
  EXPECT_THAT(log, HasSubstr("property file does not exist at " + home.str() +
                             "/.quillmark/qvk-config.properties"));
  EXPECT_EQ(log.find("4b1d"), std::string::npos) << "a secret reached the log";
}

TEST(Setup, OnlyTheClientCanFailIt) {
  testsupport::TempDir home;
  const std::map<std::string, std::string> vars = {
      {"HOME", home.str()}, {"QV_HOST", "http://keyvera.example.com"}, {"QV_LOG_OUTPUT", "none"}};
  const Environment env = [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto store = std::make_shared<platform::credstore::MemoryStore>();
  platform::credstore::MemoryStore::Failures failures;
  failures.enumerate = "no bus";
  store->SetFailures(failures);
  try {
    setup({"Keyvera-CLI/1.59.0 (windows; amd64)", "sigil.log"}, env, "sigil", {},
          [&] { return pkg::credentials::impl::NewHelper(store); });
    FAIL() << "no error";
  } catch (const std::exception& error) {
    EXPECT_THAT(error.what(),
                ::testing::StartsWith(
                    "failed to setup restclient for host \"http://keyvera.example.com\": "));
  }
}

}  // namespace
}  // namespace keyvera::cli::setup
