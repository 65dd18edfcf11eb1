// `credentials save` and `credentials delete` over an in-memory credential store, and the chain
// reading what save wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/command/credentials/credentials.hpp"
#include "cli/setup/credentials_chain.hpp"
#include "pkg/credentials/impl/helper.hpp"
#include "platform/credstore/memory.hpp"
#include "support/command_run.hpp"
#include "support/log_capture.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::command::credentials {
namespace {

using platform::credstore::MemoryStore;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Fixture {
  testsupport::StreamContext io;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();

  testsupport::CommandRun run(const std::vector<std::string>& args) {
    return testsupport::runUnderRoot(
        io,
        NewCredentialCommand(io.ctx, [this] { return pkg::credentials::impl::NewHelper(store); }),
        args);
  }
};

TEST(CredentialsCommand, SaveStoresBothTextsExactlyAsGiven) {
  Fixture f;
  testsupport::LogCapture log;
  const std::string key = " sv-key-91 <&> ";
  const auto run = f.run({"credentials", "save", key, ""});
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.out, "Credentials saved to OS store\n");

  const auto entries = f.store->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].TargetName, "Corvane-Hub-QVK-Credentials");
  EXPECT_EQ(entries[0].UserName, "Corvane-Hub-QVK-Credentials");
  EXPECT_TRUE(entries[0].Blob ==
              R"({"api_key":" sv-key-91 \u003c\u0026\u003e ","client_cert_password":""})")
      << "the stored record differs";
  EXPECT_EQ(entries[0].Persistence, platform::credstore::Persist::kLocalMachine);
  ASSERT_NE(entries[0].FindAttribute("label"), nullptr);
  EXPECT_EQ(entries[0].FindAttribute("label")->Value, "Docker Credentials");
  EXPECT_EQ(log.text().find("sv-key-91"), std::string::npos) << "the key reached the log";

  // Saving again replaces the entry; the alias reaches the same group.
  ASSERT_TRUE(f.run({"creds", "save", "sv-key-92", "sv-pw-92"}).ok);
  const auto replaced = f.store->Entries();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(pkg::credentials::impl::NewHelper(f.store)->GetCredentials() ==
              (pkg::credentials::Credentials{"sv-key-92", "sv-pw-92"}))
      << "not replaced";
}

TEST(CredentialsCommand, ArgumentCountsAndFailures) {
  Fixture f;
  auto oneArgument = f.run({"credentials", "save", "sv-key-93"});
  EXPECT_FALSE(oneArgument.ok);
  EXPECT_EQ(oneArgument.error,
            "\"sigil credentials save\" requires exactly 2 arguments.\nSee 'sigil credentials save "
            "--help'.\n\nUsage:  sigil credentials save API_KEY CLIENT_CERT_PASSWORD\n\nSave "
            "Credentials");
  EXPECT_EQ(oneArgument.out, "");
  EXPECT_EQ(f.store->GetCalls().write, 0);

  auto stray = f.run({"credentials", "delete", "extra"});
  EXPECT_FALSE(stray.ok);
  EXPECT_THAT(stray.error, StartsWith("\"sigil credentials delete\" accepts no arguments."));

  MemoryStore::Failures failures;
  failures.write = "disk full";
  failures.del = "locked";
  f.store->SetFailures(failures);
  auto refused = f.run({"credentials", "save", "sv-key-94", "sv-pw-94"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "failed to store credentials in windows credential manager: disk full");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.error.find("sv-key-94"), std::string::npos);
}

TEST(CredentialsCommand, DeleteWithAndWithoutAnEntry) {
  Fixture f;
  auto nothing = f.run({"credentials", "delete"});
  ASSERT_TRUE(nothing.ok) << nothing.error;
  EXPECT_EQ(nothing.out, "Credentials deleted from OS store\n");

  ASSERT_TRUE(f.run({"credentials", "save", "k", "p"}).ok);
  auto deleted = f.run({"credentials", "delete"});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(deleted.out, "Credentials deleted from OS store\n");
  EXPECT_TRUE(f.store->Entries().empty());

  // The entry exists but cannot be removed: the store's error, nothing printed.
  ASSERT_TRUE(f.run({"credentials", "save", "k", "p"}).ok);
  MemoryStore::Failures failures;
  failures.del = "locked";
  f.store->SetFailures(failures);
  auto refused = f.run({"credentials", "delete"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "failed to delete credentials from windows credential manager: locked");
  EXPECT_EQ(refused.out, "");
}

TEST(CredentialsCommand, GroupAloneShowsHelpOnStandardError) {
  Fixture f;
  auto run = f.run({"credentials"});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("Save, Delete or Retrieve the API Token and Client Auth "
                                  "Certificate Password from the OS credential store\n"));
  EXPECT_THAT(run.err, HasSubstr("save        Save Credentials"));
}

TEST(CredentialsCommand, TheChainReadsWhatSaveWrote) {
  Fixture f;
  ASSERT_TRUE(f.run({"credentials", "save", "sv-key-95", "sv-pw-95"}).ok);
  testsupport::TempDir home;
  testsupport::LogCapture log;
  const setup::ResolvedCredentials got = setup::getCredential(
      home.join("qvk-config.properties"),
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
      [&f] { return pkg::credentials::impl::NewHelper(f.store); });
  EXPECT_TRUE(got.ApiKey == "sv-key-95" && got.ClientCertPassword == "sv-pw-95")
      << "the stored values differ";
  EXPECT_EQ(got.SourceOfApiKey, "OS credential store");
  EXPECT_EQ(got.SourceOfClientPassword, "OS credential store");
}

}  // namespace
}  // namespace keyvera::cli::command::credentials
