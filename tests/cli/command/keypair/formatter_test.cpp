// The keypair row's JSON: one member per getter, users and groups in the service's own form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/command/formatter/formatter.hpp"
#include "cli/command/keypair/formatter.hpp"

namespace keyvera::cli::command::keypair {
namespace {

// Serialises a keypair row through the shared formatter and parses the text back, so members are
// compared by value and not by their order.
TEST(KeypairRow, MarshalJSON) {
  api::types::Keypair keypair;
  keypair.ID = "kp-1";
  keypair.KeyAlg = "EC";
  keypair.Curve = "P-256";
  keypair.KeyStorage = "DISK";
  keypair.Users = {{"u-1", "Ana"}};
  const keypairContext row(false, keypair);
  const nlohmann::json json = nlohmann::json::parse(formatter::MarshalJSON(&row));
  // A getter added to the row changes this count.
  EXPECT_EQ(json.size(), 27u);
  EXPECT_EQ(json["KeyAlg"], "EC - P-256");
  EXPECT_EQ(json["KeySizeOrCurve"], "P-256");
  // Padded with three spaces to seven characters; the JSON carries the table's cell text as it is.
  EXPECT_EQ(json["KeyStorage"], "DISK   ");
  EXPECT_EQ(json["Users"], nlohmann::json::parse(R"([{"id":"u-1","name":"Ana"}])"));
  // Groups was not set, and still gives an empty array, not null or "-".
  EXPECT_EQ(json["Groups"], nlohmann::json::array());
  EXPECT_EQ(json["ExpireOn"], "-");
  EXPECT_EQ(json["GetTeamDetails"], "-");
  EXPECT_EQ(json["HSMPartitionDetailsPresent"], false);
  EXPECT_FALSE(json.contains("FullHeader"));
}

}  // namespace
}  // namespace keyvera::cli::command::keypair
