// `team ls` against the fake service: golden tables, the empty list, the service's refusal and
// the row's JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "cli/command/formatter/formatter.hpp"
#include "cli/command/team/formatter.hpp"
#include "cli/command/team/team.hpp"
#include "fakes/fake_service.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"

namespace keyvera::cli::command::team {
namespace {

using ::testing::HasSubstr;
using tests::fakes::FakeService;

constexpr const char* kTeamsPath = "/quillmark/api/v1/users/me/teams";

// One fake service is built for the suite and shared by its tests, so SetUp resets it before each
// of them. Without that, the routes and the request count of an earlier test would carry over into
// assertions such as the exact request count in ListGolden.
class TeamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    io.ctx.SetClient(testsupport::clientForFake(*fake));
  }
  // Builds a new command tree on every call, so parsed arguments do not carry over when a test
  // runs twice. The context in io is shared by those runs.
  testsupport::CommandRun run(const std::vector<std::string>& args) {
    return testsupport::runUnderRoot(io, NewTeamCommand(io.ctx), args);
  }
  static inline std::unique_ptr<FakeService> fake;
  testsupport::StreamContext io;
};

TEST_F(TeamTest, ListGolden) {
  // The route has one answer, yet both verbs below are served by it. The second team covers the
  // inactive flag and zero counts, which must still fill their columns.
  fake->addRoute({"GET", kTeamsPath, {}, {{200, R"([
    {"id":"t-1","name":"Release Engineering Team","active":true,"signatures_limit":500,
     "signatures_running_count":17},
    {"id":"t-2","name":"QA","active":false,"signatures_limit":0,"signatures_running_count":0}
  ])"}}});
  for (const char* verb : {"ls", "list"}) {
    SCOPED_TRACE(verb);
    const auto result = run({"team", verb});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.out, testsupport::golden(TESTDATA_DIR, "team-ls.golden"));
  }
  const auto requests = fake->requests();
  // Two verbs with one request each make 2, so neither spelling may fetch twice or reuse the
  // other's reply.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rawQuery, "");  // the empty filter sends nothing
}

TEST_F(TeamTest, NoTeamsPrintsOnlyTheHeader) {
  fake->addRoute({"GET", kTeamsPath, {}, {{200, "[]"}}});
  const auto result = run({"team", "ls"});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.out, testsupport::golden(TESTDATA_DIR, "team-ls-empty.golden"));
}

TEST_F(TeamTest, RefusalIsReturnedAndNothingPrinted) {
  fake->addRoute({"GET", kTeamsPath, {}, {{403, "forbidden"}}});
  const auto result = run({"team", "ls"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.error, HasSubstr("failed to list teams: "));
  EXPECT_THAT(result.error, HasSubstr("status_code=403, message=forbidden"));

  // The 403 route is still in place here. If the extra argument were let through, the error would
  // be the service's refusal and the prefix check would fail.
  const auto stray = run({"team", "ls", "extra"});
  EXPECT_FALSE(stray.ok);
  EXPECT_THAT(stray.error, ::testing::StartsWith("\"sigil team ls\" accepts no arguments."));
}

TEST(TeamRow, MarshalJSON) {
  api::types::Team team;
  team.ID = "t-1";
  team.Name = "Ops";
  team.Active = true;
  team.SignaturesLimit = 5;
  team.SignaturesRunningCount = 2;
  const objectContext row(false, team);
  // The comparison is on text, not on parsed JSON, so key order and spacing count: the keys come
  // out alphabetically, without blanks.
  EXPECT_EQ(formatter::MarshalJSON(&row),
            R"({"Active":true,"ID":"t-1","Name":"Ops","SignaturesLimit":5,)"
            R"("SignaturesRunningCount":2})");
}

}  // namespace
}  // namespace keyvera::cli::command::team
