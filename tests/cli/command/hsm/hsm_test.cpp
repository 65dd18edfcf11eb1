// `hsm list` against the fake service: the golden table, the empty list and the refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/command/hsm/hsm.hpp"
#include "fakes/fake_service.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"

namespace keyvera::cli::command::hsm {
namespace {

using tests::fakes::FakeService;

// Runs the hsm command in process, under a root command, against a fake HTTP service and compares
// its output with golden files. The service is started once for the suite; SetUp clears it and
// gives the command context a client for it before a test adds its routes. run() builds a new
// command for each call, while the streams and the client live as long as the test.
constexpr const char* kPartitionsPath = "/quillmark/api/v1/hsm/partition";

class HSMTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  // Destroys the service itself; the reset in SetUp, called through the arrow, merely clears its
  // state.
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    io.ctx.SetClient(testsupport::clientForFake(*fake));
  }
  testsupport::CommandRun run(const std::vector<std::string>& args) {
    return testsupport::runUnderRoot(io, NewHSMCommand(io.ctx), args);
  }
  static inline std::unique_ptr<FakeService> fake;
  testsupport::StreamContext io;
};

// NAME is the display name; a partition without a provider has an empty PROVIDER cell.
TEST_F(HSMTest, ListGolden) {
  fake->addRoute({"GET", kPartitionsPath, {}, {{200, R"([
    {"id":"part-1","name":"luna-internal-01","display_name":"Primary HSM","security_level":"FIPS 140-2 Level 3",
     "hsm_provider":{"name":"Luna"},"enabled":true,"escrow_default":false,"active_escrow_key_present":true},
    {"id":"part-2","name":"cloud-internal","display_name":"Cloud","security_level":"L2",
     "enabled":false,"escrow_default":true,"active_escrow_key_present":false}
  ])"}}});
  // The alias must print the same table. Both runs use the one answer registered above, so the
  // route has to keep serving it.
  for (const char* verb : {"list", "ls"}) {
    SCOPED_TRACE(verb);
    const auto result = run({"hsm", verb});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.out, testsupport::golden(TESTDATA_DIR, "hsm-list.golden"));
  }
}

TEST_F(HSMTest, EmptyAndRefused) {
  // The answers are used in order: the first run gets an empty body, which counts as an empty
  // list, and the second gets the 503.
  fake->addRoute({"GET", kPartitionsPath, {}, {{200, ""}, {503, "busy"}}});
  const auto empty = run({"hsm", "list"});
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.out, testsupport::golden(TESTDATA_DIR, "hsm-list-empty.golden"));

  const auto refused = run({"hsm", "list"});
  EXPECT_FALSE(refused.ok);
  // Nothing is printed before the fetch succeeds, not even a table header.
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.error,
            "failed to fetch HSM partitions: status_code=503, message=busy, nested_error=<nil>");
}

TEST_F(HSMTest, GroupAloneShowsHelpOnStandardError) {
  const auto result = run({"hsm"});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, ::testing::HasSubstr("Manage HSMs mapped to the account"));
}

}  // namespace
}  // namespace keyvera::cli::command::hsm
