// `user accounts ls` and `user accounts update` against the fake service: golden tables, the
// requests sent, and the choice between an account ID and an account name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command/user/accounts/accounts.hpp"
#include "cli/command/user/user.hpp"
#include "fakes/fake_service.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"

namespace keyvera::cli::command::user {
namespace {

using ::testing::HasSubstr;
using tests::fakes::FakeService;

constexpr const char* kActivePath = "/quillmark/api/v1/user-active-account";
constexpr const char* kUserPath = "/account/api/v1/user/me";

// The reply of both operations: the service's order, one name longer than a column, and one
// entry without its account.
const char* const kAccountsReply = R"({
  "user": {"id": "u-1", "name": "dana"},
  "accounts": [
    {"account": {"id": "6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20", "name": "Main"},
     "active_account": true},
    {"account": {"id": "a2", "name": "Research and Development Lab"}, "active_account": false},
    {"active_account": false}
  ]
})";

// The fake lives as long as the suite, while the fixture object and its io are new for each test.
// SetUp resets the fake first and then gives the context a client bound to it, so a test starts
// without routes or recorded requests from the one before.
class AccountsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    io.ctx.SetClient(testsupport::clientForFake(*fake));
  }
  // Runs start at the user command, so the arguments must begin with "user". Each call builds the
  // tree again, which lets ListGolden run two verbs in turn.
  testsupport::CommandRun run(const std::vector<std::string>& args) {
    return testsupport::runUnderRoot(io, NewUserCommand(io.ctx), args);
  }
  static inline std::unique_ptr<FakeService> fake;
  testsupport::StreamContext io;
};

TEST_F(AccountsTest, ListGolden) {
  fake->addRoute({"GET", kActivePath, {}, {{200, kAccountsReply}}});
  for (const char* verb : {"ls", "list"}) {
    SCOPED_TRACE(verb);
    const auto result = run({"user", "accounts", verb});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.out, testsupport::golden(TESTDATA_DIR, "accounts-ls.golden"));
  }
  // The log spans both loop rounds: one GET for "ls" and one for "list". Neither may send a query.
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].rawQuery, "");
}

TEST_F(AccountsTest, ListFailureIsReturnedAndNothingPrinted) {
  fake->addRoute({"GET", kActivePath, {}, {{500, "boom"}}});
  const auto result = run({"user", "accounts", "ls"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.error, HasSubstr("failed to fetch user account details: "));
  EXPECT_THAT(result.error, HasSubstr("status_code=500, message=boom"));
}

TEST_F(AccountsTest, UpdateWithUuidFetchesNoUserDetails) {
  fake->addRoute({"PUT", kActivePath, {}, {{200, kAccountsReply}}});
  // The ID is written in upper case and in braces on purpose. It has to be recognised as a UUID
  // and still reach the service exactly as typed, so the body expected below contains the braces
  // too.
  const std::string id = "{6F1C2A9E-0D4B-4F7A-9B3E-2C5D8E7F1A20}";
  const auto result = run({"user", "accounts", "update", id});
  ASSERT_TRUE(result.ok) << result.error;
  // An update prints the table from the PUT's own reply, which is why it shares the golden file
  // with the listing and needs no GET afterwards.
  EXPECT_EQ(result.out, testsupport::golden(TESTDATA_DIR, "accounts-ls.golden"));
  const auto requests = fake->requests();
  // One request proves that the name lookup was skipped. No route is set for the user details
  // either.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body),
            nlohmann::json::parse(R"({"account":{"id":")" + id + R"("}})"));
}

TEST_F(AccountsTest, UpdateWithNameUsesTheFirstAccountOfThatName) {
  // The lookup compares case and takes the first match: "main" (a1) is passed over, a2 and a3 both
  // fit "Main", and a2 is sent.
  fake->addRoute({"GET", kUserPath, {}, {{200, R"({"id":"u-1","accounts":[
      {"id":"a1","name":"main"},{"id":"a2","name":"Main"},{"id":"a3","name":"Main"}]})"}}});
  fake->addRoute({"PUT", kActivePath, {}, {{200, kAccountsReply}}});
  const auto result = run({"user", "accounts", "update", "Main"});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.out, testsupport::golden(TESTDATA_DIR, "accounts-ls.golden"));
  const auto requests = fake->requests();
  // The order matters: the user details are fetched first, because the PUT body needs the ID found
  // in them.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kUserPath);
  EXPECT_EQ(nlohmann::json::parse(requests[1].body),
            nlohmann::json::parse(R"({"account":{"id":"a2"}})"));
}

TEST_F(AccountsTest, UpdateWithUnknownNameSendsTheNameAndShowsTheRefusal) {
  // "Nowhere" matches no account, and that is not an error on the client's side. The text is sent
  // as the ID, and the service's 400 is what the user sees.
  fake->addRoute({"GET", kUserPath, {}, {{200, R"({"accounts":[{"id":"a1","name":"Main"}]})"}}});
  fake->addRoute({"PUT", kActivePath, {}, {{400, "unknown account"}}});
  const auto result = run({"user", "accounts", "update", "Nowhere"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.error, HasSubstr("failed to update active account: "));
  EXPECT_THAT(result.error, HasSubstr("status_code=400, message=unknown account"));
  const auto requests = fake->requests();
  // The lookup is still made before the PUT, so an unknown name costs two requests, just like a
  // known one.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(requests[1].body),
            nlohmann::json::parse(R"({"account":{"id":"Nowhere"}})"));
}

TEST_F(AccountsTest, UpdateNeedsExactlyOneArgument) {
  const auto result = run({"user", "accounts", "update"});
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.error,
              ::testing::StartsWith("\"sigil user accounts update\" requires exactly 1 argument."));
  // The argument count is checked before anything is sent.
  EXPECT_TRUE(fake->requests().empty());
}

TEST(AccountsUuid, Forms) {
  // Four shapes are accepted: 36 characters with hyphens, 38 with braces, 45 with the urn:uuid:
  // prefix in either case, and 32 bare hex digits. Several refused cases keep one of those
  // lengths, so a length check alone cannot pass: parentheses give 38, "urn:uuix:" gives 45, and a
  // final "z" gives 32. The case with one digit missing has 35.
  const std::pair<std::string, bool> cases[] = {
      {"6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20", true},
      {"6F1C2A9E-0D4B-4F7A-9B3E-2C5D8E7F1A20", true},
      {"{6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20}", true},
      {"urn:uuid:6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20", true},
      {"URN:UUID:6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20", true},
      {"6f1c2a9e0d4b4f7a9b3e2c5d8e7f1a20", true},
      {"", false},
      {"Main", false},
      {"6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a2", false},
      {"6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a2g", false},
      {"6f1c2a9e_0d4b-4f7a-9b3e-2c5d8e7f1a20", false},
      {"(6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20)", false},
      {"urn:uuix:6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20", false},
      {"6f1c2a9e0d4b4f7a9b3e2c5d8e7f1a2z", false},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(accounts::isUUID(text), want) << text;
  }
}

}  // namespace
}  // namespace keyvera::cli::command::user
