// The expiry check reads "now" from the clock the keypair group is built with: at the last
// minutes of a UTC day that day still passes and the day before does not, in process, against
// the fake service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command/keypair/keypair.hpp"
#include "fakes/fake_service.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"

namespace keyvera::cli::command::keypair {
namespace {

using namespace std::chrono;

TEST(KeypairClock, TodayIsTheUtcDateOfTheInjectedClock) {
  tests::fakes::FakeService fake;
  fake.addRoutes({{"POST", "/quillmark/api/v1/keypairs", {}, {{200, R"({"id":"kp-1"})"}}},
                  {"GET", "/quillmark/api/v1/settings", {}, {{200, "{}"}}}});
  testsupport::StreamContext io;
  io.ctx.SetClient(testsupport::clientForFake(fake));
  // 5 May 2030, 23:58:30 UTC.
  const base::TimePoint now =
      sys_days(year(2030) / May / 5) + hours(23) + minutes(58) + seconds(30);
  const base::Clock clock = [now] { return now; };

  struct Case {
    std::string date;
    bool accepted;
  };
  for (const Case& c :
       std::vector<Case>{{"5-May-2030", true}, {"4-May-2030", false}, {"6-May-2030", true}}) {
    SCOPED_TRACE(c.date);
    const auto run = testsupport::runUnderRoot(io, NewKeypairCommand(io.ctx, clock),
                                               {"keypair", "generate", "rsa", "k1", "--expiry-type",
                                                "ON_SPECIFIC_DATE", "--expire-on", c.date});
    EXPECT_EQ(run.ok, c.accepted) << run.error;
    if (!c.accepted) {
      EXPECT_EQ(run.error, "expire on cannot be before today");
    }
  }
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);  // two creations, each after its team check
  EXPECT_EQ(nlohmann::json::parse(requests[1].body)["expire_on"], "2030-05-05T23:59:00Z");
}

}  // namespace
}  // namespace keyvera::cli::command::keypair
