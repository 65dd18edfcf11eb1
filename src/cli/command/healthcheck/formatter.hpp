#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/types/health.hpp"
#include "cli/command/formatter/row.hpp"
#include "pkg/credentials/client_credentials.hpp"

// The sections of the health-check report: account settings, user credentials and signing tools.
namespace keyvera::cli::command::healthcheck {

inline constexpr std::string_view kAccountTemplate =
    "--------- Account Settings ---------\\nTeams: {{.GetTeamsEnabled}}\\nThreat detection: "
    "{{.GetThreatDetection}}\\n";

inline constexpr std::string_view kUserFailedTemplate =
    "--------- User credentials ---------\\n{{.GetCredentials true}}\\n";

inline constexpr std::string_view kUserTemplate =
    "--------- User credentials ---------\\n"
    "{{.GetConnectionStatus}}\\n\\n"
    "Username: {{.GetUserName}}\\n"
    "Accounts: {{.GetAccounts}}\\n"
    "Authentication: {{.GetAuthentication}}\\n"
    "Environment: {{.GetEnvironment}}\\n"
    "{{.GetCredentials false}}\\n"
    "API keys: {{.GetApiKeys}}\\n"
    "Client certificates: {{.GetClientCertificate}}\\n"
    "Privileges:\\n"
    "\\tCan sign: {{.CheckPermission \"SIGN_QV_HASH\"}}\\n"
    "\\tCan approve offline release: {{.CheckPermission \"APPROVE_QV_RELEASE_WINDOW\"}}\\n"
    "\\tCan revoke certificate: {{.CheckPermission \"REVOKE_QV_CERTIFICATE\"}}\\n"
    "\\tCan scan: {{.CheckPermission \"SCAN_QV_SOFTWARE_SCAN\"}}\\n\\n"
    "Permissions: {{.GetPermissions}}\\n";

// A secret as the report shows it: under 8 bytes one x per byte, from 8 on its first third and
// last two bytes around x's.
std::string maskSecret(std::string_view secret);

class accountHealthCheckContext : public formatter::RowContext<accountHealthCheckContext> {
 public:
  accountHealthCheckContext(bool trunc, std::optional<api::types::HealthCheckAccountData> data)
      : trunc_(trunc), data_(std::move(data)) {}

  std::string GetTeamsEnabled() const;
  std::string GetThreatDetection() const;

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  std::optional<api::types::HealthCheckAccountData> data_;
};

class userHealthCheckContext : public formatter::RowContext<userHealthCheckContext> {
 public:
  userHealthCheckContext(bool trunc, api::types::HealthCheckUserData data,
                         pkg::credentials::ClientCredentials credentials)
      : trunc_(trunc), data_(std::move(data)), credentials_(std::move(credentials)) {}

  std::string GetConnectionStatus() const;
  std::string GetUserName() const;
  std::string GetAccounts() const;
  std::string GetAuthentication() const;
  std::string GetEnvironment() const;
  std::string GetCredentials(bool showStatus) const;
  std::string GetApiKeys() const;
  std::string GetClientCertificate() const;
  std::string CheckPermission(std::string name) const;
  std::string GetPermissions() const;

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::HealthCheckUserData data_;
  pkg::credentials::ClientCredentials credentials_;
};

// Renders one section over one row through the raw format `format`.
void writeSection(std::ostream& out, std::string_view format, const formatter::SubContext& row);

// The tool findings by display name (so printed in name order).
using ToolFindings = std::map<std::string, api::types::MappedSigningToolDto>;

// The signing-tools section; names and paths exactly as found.
void writeTools(std::ostream& out, const ToolFindings& tools);

}  // namespace keyvera::cli::command::healthcheck
