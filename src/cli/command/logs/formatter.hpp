/*
 * Declares the table formats, row types and writers for signature and audit logs. A row owns a
 * copy of one log entry and offers its values as methods without arguments, flattening nested
 * records such as the account to a name. Table() makes those methods reachable by the names used
 * in the formats, and the two writers drive the process.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/signing.hpp"
#include "api/types/time.hpp"
#include "cli/command/formatter/row.hpp"

// The rows of the two tables that `logs ls` shows.
namespace keyvera::cli::command::logs {

// The names in braces must match those registered in signatureLogContext::Table(); tabs separate
// the columns, which appear in this order.
inline constexpr std::string_view kSignatureLogTableFormat =
    "table {{.ID}}\t{{.KeypairAlias}}\t{{.CreatedOn}}\t{{.CreatedBy}}\t{{.SigAlg}}\t"
    "{{.SignatureType}}\t{{.Account}}\t{{.ClientIP}}\t{{.SigningStatus}}";
// Resolved against auditLogContext::Table(), so a name that exists just in the signature row does
// not work here.
inline constexpr std::string_view kAuditLogTableFormat =
    "table {{.ID}}\t{{.Account}}\t{{.ResourceID}}\t{{.ResourceType}}\t{{.Action}}\t"
    "{{.TimeStamp}}\t{{.ClientIP}}\t{{.Status}}";

// "05 Mar 2024 14:07:09 +0000": in the offset the service sent, English month names.
std::string formatLogTime(const api::types::TimeStamp& t);

class signatureLogContext : public formatter::RowContext<signatureLogContext> {
 public:
  // Taking the log by value and moving it lets the row outlive the entry it was made from.
  signatureLogContext(bool trunc, api::types::SignatureLog log)
      : trunc_(trunc), log_(std::move(log)) {}

  std::string ID() const { return log_.ID; }
  std::string KeypairAlias() const { return log_.Keypair.Alias; }
  // Shares formatLogTime with the audit row, so both tables show times in the same form.
  std::string CreatedOn() const { return formatLogTime(log_.CreatedOn); }
  std::string CreatedBy() const { return log_.CreatedByUser.Name; }
  std::string SigAlg() const { return log_.SigAlg; }
  std::string SignatureType() const { return log_.SignatureType; }
  std::string Account() const { return log_.Account.Name; }
  std::string ClientIP() const { return log_.ClientIP; }
  // Base64 text of the stored hash, not the stored value itself.
  std::string Hash() const;
  std::string SigningStatus() const { return log_.SigningStatus; }

  // One table serves every row of this type, since it holds accessors and no row data.
  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::SignatureLog log_;
};

class auditLogContext : public formatter::RowContext<auditLogContext> {
 public:
  auditLogContext(bool trunc, api::types::AuditLog log) : trunc_(trunc), log_(std::move(log)) {}

  std::string ID() const { return log_.ID; }
  std::string Account() const { return log_.Account.Name; }
  // Taken from UserDetail, so the row gives the user's name and not the whole record.
  std::string User() const { return log_.UserDetail.Name; }
  std::string ResourceType() const { return log_.ResourceType; }
  std::string ResourceID() const { return log_.ResourceID; }
  std::string Action() const { return log_.Action; }
  std::string TimeStamp() const { return formatLogTime(log_.TimeStamp); }
  std::string ClientIP() const { return log_.ClientIP; }
  std::string Status() const { return log_.Status; }
  std::string Description() const { return log_.Description; }

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::AuditLog log_;
};

// Both writers expect a stream that stays valid during the call; an empty vector adds no rows.
void writeSignatureLogs(std::ostream& out, const std::vector<api::types::SignatureLog>& logs);
void writeAuditLogs(std::ostream& out, const std::vector<api::types::AuditLog>& logs);

}  // namespace keyvera::cli::command::logs
