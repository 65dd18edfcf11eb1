// The row values of the health-check report, case by case: masks, permission groups, threat
// detection, expiry dates and the connection status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/command/healthcheck/formatter.hpp"
#include "support/log_capture.hpp"

namespace keyvera::cli::command::healthcheck {
namespace {

// Feeds hand-written field values to the health-check formatter and compares the exact text of
// each getter, so spacing, tabs and line breaks count as part of the contract. Most tests walk a
// table of input and shown text, and userRow builds the user context they query. Input that cannot
// be read shows as "-" or, for dates, unchanged, and does not throw. The mask rows fit one rule:
// below 8 characters all become x; from 8 on, the first third, rounded down, and the last two
// stay. Ten characters keep 10/3 = 3 in front and 2 behind, with 5 masked.
TEST(HealthCheckRows, Masks) {
  struct Row {
    std::string secret;
    std::string shown;
  } rows[] = {
      {"", ""},
      {"a", "x"},
      {"abc", "xxx"},
      {"abcd", "xxxx"},
      {"abcdefg", "xxxxxxx"},
      {"abcdefgh", "abxxxxgh"},
      {"0123456789", "012xxxxx89"},
      {std::string(38, 'k') + "YZ", std::string(13, 'k') + std::string(25, 'x') + "YZ"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.secret.size());
    EXPECT_EQ(maskSecret(row.secret), row.shown);
    EXPECT_EQ(maskSecret(row.secret).size(), row.secret.size());
  }
}

// Takes the data by value, so a test can pass its own variable, change one field and call again
// without the moves here emptying it. Without credentials the context gets a default-constructed
// set.
userHealthCheckContext userRow(api::types::HealthCheckUserData data,
                               pkg::credentials::ClientCredentials credentials = {}) {
  return userHealthCheckContext(false, std::move(data), std::move(credentials));
}

// The groups print in a fixed order, whatever the order of the input: the last row starts with
// SCAN_QV_X, yet Keypairs comes first. In the mixed row VIEW_REPORTS appears nowhere, not even
// under "Other permissions", while VIEW_QV_DASHBOARD does. That last group ends without the blank
// line that closes the others. An empty list is a lone line break, but text that is no JSON, or a
// list holding a number, is "-".
TEST(HealthCheckRows, PermissionGroups) {
  struct Row {
    std::string permissions;
    std::string shown;
  } rows[] = {
      {"[]", "\n"},
      {"not json", "-"},
      {"[1]", "-"},
      {R"(["EDIT_AM_QV_KEYPAIR"])", "\nAccount Manager:\n\tEDIT_AM_QV_KEYPAIR\n\n"},
      {R"(["VIEW_QV_KEYPAIR_CERTIFICATE","REVOKE_QV_CERTIFICATE"])",
       "\nKeypairs:\n\tVIEW_QV_KEYPAIR_CERTIFICATE\n\nCertificates:\n\tREVOKE_QV_CERTIFICATE\n\n"},
      {R"(["VIEW_REPORTS","VIEW_QV_DASHBOARD","VIEW_QV_AUDIT_LOG"])",
       "\nAudit logs:\n\tVIEW_QV_AUDIT_LOG\n\nOther permissions:\n\tVIEW_QV_DASHBOARD"},
      {R"(["SCAN_QV_X","CLOSE_QV_RELEASE","SIGN_QV_HASH","VIEW_QV_KEYPAIR"])",
       "\nKeypairs:\n\tSIGN_QV_HASH\n\tVIEW_QV_KEYPAIR\n\nThreat detection:\n\tSCAN_QV_X\n\n"
       "Releases:\n\tCLOSE_QV_RELEASE\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.permissions);
    api::types::HealthCheckUserData data;
    data.Permissions = row.permissions;
    EXPECT_EQ(userRow(data).GetPermissions(), row.shown);
  }

  api::types::HealthCheckUserData data;
  data.Permissions = R"(["SIGN_QV_HASH_X","SIGN_QV_HASH"])";
  // A permission counts when it equals a whole list element. SIGN_QV, a mere prefix of both
  // elements, gives "No", and so does a bare string that is not a JSON list.
  EXPECT_EQ(userRow(data).CheckPermission("SIGN_QV_HASH"), "Yes");
  EXPECT_EQ(userRow(data).CheckPermission("SIGN_QV"), "No");
  data.Permissions = "SIGN_QV_HASH";
  EXPECT_EQ(userRow(data).CheckPermission("SIGN_QV_HASH"), "No");
}

// The headline says "Disabled" just when both statuses are spelled exactly so; the row with a
// lower-case "disabled" therefore reads "Enabled" above it. A tier that is null or absent drops
// the " | " part.
TEST(HealthCheckRows, ThreatDetection) {
  struct Row {
    std::string json;
    std::string shown;
    bool logged;
  } rows[] = {
      {"", "-", false},
      {R"({"REVERSING_LABS":{"status":"Disabled","service_tier":null},)"
       R"("FOSSA":{"status":"Disabled","service_tier":null}})",
       "Disabled\n\tStatic Binary Analysis: Disabled\n\tSoftware Composition Analysis: Disabled",
       false},
      {R"({"REVERSING_LABS":{"status":"Enabled","service_tier":"PREMIUM"},)"
       R"("FOSSA":{"status":"Disabled","service_tier":"FREE"}})",
       "Enabled\n\tStatic Binary Analysis: Enabled | PREMIUM\n\tSoftware Composition Analysis: "
       "Disabled | FREE",
       false},
      {R"({"REVERSING_LABS":{"status":"disabled"},"FOSSA":{"status":"Disabled"}})",
       "Enabled\n\tStatic Binary Analysis: disabled\n\tSoftware Composition Analysis: Disabled",
       false},
      {"{not json", "-", true},
      {"null", "-", true},
      {R"({"FOSSA":{"status":3}})", "-", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // A new capture for each row, opened before the context exists, so that a parse error logged
    // for an earlier row cannot count for this one.
    testsupport::LogCapture log;
    api::types::HealthCheckAccountData data;
    data.ThreatDetection = row.json;
    const accountHealthCheckContext account(false, data);
    EXPECT_EQ(account.GetThreatDetection(), row.shown);
    // Compares presence with the expected flag, so it also fails when a row that should be quiet
    // logs something. The empty string is such a row: no data is not an error.
    EXPECT_EQ(log.text().find("Error parsing threat detection json string: ") != std::string::npos,
              row.logged)
        << log.text();
  }
  EXPECT_EQ(accountHealthCheckContext(false, std::nullopt).GetThreatDetection(), "-");
  EXPECT_EQ(accountHealthCheckContext(false, std::nullopt).GetTeamsEnabled(), "-");
}

// API key dates carry no zone and print as UTC, with a fraction of a second dropped; one ending in
// Z is shown as it came. Certificate dates need an offset and a bracketed abbreviation, and the
// clock time is kept, not converted: 12:00:00+02:00[CEST] prints as 12:00:00 CEST. GMT is shown as
// UTC. A region name in the brackets, or an impossible day such as 29 February 2025, leaves the
// text unchanged.
TEST(HealthCheckRows, ExpiryDates) {
  struct Row {
    std::string date;
    bool certificate;
    std::string shown;
  } rows[] = {
      {"2025-03-05T14:07:09", false, "Wed, 05 Mar 2025 14:07:09 UTC"},
      {"2024-02-29T00:00:00.123", false, "Thu, 29 Feb 2024 00:00:00 UTC"},
      {"2025-03-05T14:07:09Z", false, "2025-03-05T14:07:09Z"},
      {"2025-02-29T00:00:00", false, "2025-02-29T00:00:00"},
      {"2025-03-05", false, "2025-03-05"},
      {"2025-06-30T12:00:00+02:00[CEST]", true, "Mon, 30 Jun 2025 12:00:00 CEST"},
      {"2025-01-01T00:00:00Z[UTC]", true, "Wed, 01 Jan 2025 00:00:00 UTC"},
      {"2025-01-01T00:00:00Z[GMT]", true, "Wed, 01 Jan 2025 00:00:00 UTC"},
      {"2025-01-01T05:30:00+05:30[IST]", true, "Wed, 01 Jan 2025 05:30:00 IST"},
      {"2025-01-01T00:00:00+05:30[Asia/Kolkata]", true, "2025-01-01T00:00:00+05:30[Asia/Kolkata]"},
      {"2025-01-01T00:00:00+05:30", true, "2025-01-01T00:00:00+05:30"},
      {"2025-01-01T00:00:00", true, "2025-01-01T00:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    api::types::HealthCheckUserData data;
    const std::string json = "{\"k\":\"" + row.date + "\"}";
    (row.certificate ? data.Client_certs_expiry_date : data.Api_keys_expiry_date) = json;
    const auto user = userRow(data);
    EXPECT_EQ(row.certificate ? user.GetClientCertificate() : user.GetApiKeys(),
              "\n\tName: k (expires on " + row.shown + ")");
  }
  api::types::HealthCheckUserData data;
  // Empty containers differ: an empty object has no names to list and gives empty text, while an
  // array is the wrong shape and gives "-".
  data.Api_keys_expiry_date = "{}";
  data.Client_certs_expiry_date = "[]";
  EXPECT_EQ(userRow(data).GetApiKeys(), "");
  EXPECT_EQ(userRow(data).GetClientCertificate(), "-");
  // Names come out sorted, a before b although b stands first in the JSON, and one unreadable date
  // does not spoil the other.
  data.Api_keys_expiry_date = R"({"b":"2025-03-05T14:07:09","a":"soon"})";
  EXPECT_EQ(userRow(data).GetApiKeys(),
            "\n\tName: a (expires on soon)\n\tName: b (expires on Wed, 05 Mar 2025 14:07:09 UTC)");
}

TEST(HealthCheckRows, UserTexts) {
  api::types::HealthCheckUserData data;
  EXPECT_EQ(userRow(data).GetConnectionStatus(), "Status: Connection failed");
  EXPECT_EQ(userRow(data).GetUserName(), "-");
  EXPECT_EQ(userRow(data).GetAccounts(), "-");
  EXPECT_EQ(userRow(data).GetEnvironment(), "-");
  // A platform is the sole difference from the failed state above, so this field alone turns the
  // status to connected.
  data.Platform = "windows";
  EXPECT_EQ(userRow(data).GetConnectionStatus(), "Status: Connected");
  // Capitals are set per space-separated word and the rest is lowered. An underscore or a digit
  // starts no new word: PRE_PROD becomes Pre_prod, us2x becomes Us2x.
  data.Environment = "PRE_PROD east-1 us2x";
  EXPECT_EQ(userRow(data).GetEnvironment(), "Pre_prod East-1 Us2x");
  data.Associated_account_names = R"(["A","B c"])";
  EXPECT_EQ(userRow(data).GetAccounts(), "A, B c");
  data.Associated_account_names = R"({"a":"b"})";
  EXPECT_EQ(userRow(data).GetAccounts(), "-");
  for (const char* weak : {"No FA", "1FA"}) {
    data.Authentication = weak;
    EXPECT_THAT(userRow(data).GetConnectionStatus(),
                ::testing::StartsWith("Status: Connected\nYour client certificate path or "
                                      "password is incorrect."));
  }
  // The match is case-sensitive: "1fa" does not bring the certificate hint that "1FA" does.
  data.Authentication = "1fa";
  EXPECT_EQ(userRow(data).GetConnectionStatus(), "Status: Connected");

  pkg::credentials::ClientCredentials credentials;
  EXPECT_EQ(userRow(data, credentials).GetCredentials(true), "Status: No credentials found.");
  // One filled field is enough to print the whole block, with a placeholder for those left empty.
  // The password is masked, and its source follows in brackets.
  credentials.ClientCertPassword = "abc";
  credentials.SourceOfClientPassword = "OS credential store";
  EXPECT_EQ(userRow({}, credentials).GetCredentials(true),
            "Status: Connection failed\n\nCredentials: \n\tHost: -\n\tAPI key: Not provided\n\t"
            "Client certificate file path: Not provided\n\tClient certificate password: xxx "
            "(Pulled from OS credential store)");
}

}  // namespace
}  // namespace keyvera::cli::command::healthcheck
