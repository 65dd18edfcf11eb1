/*
 * Prints signature logs and audit logs as two tables. Both public writers pass their format,
 * titles and entries to writeLogs, which wraps each entry in the matching row type and feeds it to
 * the general formatter. The formatter finds values by name through the accessor tables, so a
 * placeholder, its title and its accessor must share one name.
 */
#include "cli/command/logs/formatter.hpp"

#include <cstdlib>

#include "base/encoding.hpp"
#include "base/sprintf.hpp"
#include "base/time.hpp"
#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::logs {

std::string formatLogTime(const api::types::TimeStamp& t) {
  const base::CivilTime c = t.civil();
  const long offset = c.offsetSeconds;
  // The sign is dropped here and printed separately. An offset of -12600 seconds gives 210
  // minutes, printed as "-", 3 and 30, hence "-0330"; dividing the signed value would put a minus
  // on both parts. Seconds beyond a whole minute are cut off.
  const long minutes = std::labs(offset) / 60;
  return base::sprintf("%02d %s %04d %02d:%02d:%02d %s%02d%02d", c.day,
                       base::kMonthNames[c.month - 1].substr(0, 3), c.year, c.hour, c.minute,
                       c.second, offset < 0 ? "-" : "+", minutes / 60, minutes % 60);
}

std::string signatureLogContext::Hash() const {
  // Base64 turns the hash into printable text, so arbitrary bytes cannot disturb the output.
  return base::base64Encode(log_.Hash);
}

const formatter::AccessorTable& signatureLogContext::Table() {
  // A function-local static: filled on the first call, then shared by later calls, so the
  // reference stays valid. A new accessor has to be listed here before a format can name it.
  static const formatter::AccessorTable table(
      "*logs.signatureLogContext",
      {
          formatter::MakeAccessor("ID", &signatureLogContext::ID),
          formatter::MakeAccessor("KeypairAlias", &signatureLogContext::KeypairAlias),
          formatter::MakeAccessor("CreatedOn", &signatureLogContext::CreatedOn),
          formatter::MakeAccessor("CreatedBy", &signatureLogContext::CreatedBy),
          formatter::MakeAccessor("SigAlg", &signatureLogContext::SigAlg),
          formatter::MakeAccessor("SignatureType", &signatureLogContext::SignatureType),
          formatter::MakeAccessor("Account", &signatureLogContext::Account),
          formatter::MakeAccessor("ClientIP", &signatureLogContext::ClientIP),
          formatter::MakeAccessor("Hash", &signatureLogContext::Hash),
          formatter::MakeAccessor("SigningStatus", &signatureLogContext::SigningStatus),
          formatter::MarshalJSONAccessor<signatureLogContext>(),
      });
  return table;
}

const formatter::AccessorTable& auditLogContext::Table() {
  // Same scheme as the signature table. The names are plain text that the compiler cannot check
  // against the placeholders in kAuditLogTableFormat.
  static const formatter::AccessorTable table(
      "*logs.auditLogContext",
      {
          formatter::MakeAccessor("ID", &auditLogContext::ID),
          formatter::MakeAccessor("Account", &auditLogContext::Account),
          formatter::MakeAccessor("User", &auditLogContext::User),
          formatter::MakeAccessor("ResourceType", &auditLogContext::ResourceType),
          formatter::MakeAccessor("ResourceID", &auditLogContext::ResourceID),
          formatter::MakeAccessor("Action", &auditLogContext::Action),
          formatter::MakeAccessor("TimeStamp", &auditLogContext::TimeStamp),
          formatter::MakeAccessor("ClientIP", &auditLogContext::ClientIP),
          formatter::MakeAccessor("Status", &auditLogContext::Status),
          formatter::MakeAccessor("Description", &auditLogContext::Description),
          formatter::MarshalJSONAccessor<auditLogContext>(),
      });
  return table;
}

namespace {

// Row is named by the caller and Log is deduced from the vector. Row must be constructible from
// the truncation setting and a Log, which is what lets one loop serve both tables.
template <class Row, class Log>
void writeLogs(std::ostream& out, std::string_view format,
               const formatter::SubHeaderContext& titles, const std::vector<Log>& logs) {
  formatter::Context ctx;
  // The context holds a pointer to the stream, which therefore has to stay alive through the Write
  // call below.
  ctx.Output = &out;
  ctx.Format = std::string(format);
  const formatter::HeaderContext header(titles);
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const Log& log : logs) {
      // Builds a temporary row with its own copy of the entry, so rows exist one at a time and the
      // logs are not altered.
      callback(Row(ctx.Trunc, log));
    }
  });
}

}  // namespace

// The titles are looked up by placeholder name; the order of the columns comes from
// kSignatureLogTableFormat. Its nine placeholders each have a title here.
void writeSignatureLogs(std::ostream& out, const std::vector<api::types::SignatureLog>& logs) {
  writeLogs<signatureLogContext>(out, kSignatureLogTableFormat,
                                 {{"ID", "ID"},
                                  {"KeypairAlias", "KEYPAIR ALIAS"},
                                  {"CreatedOn", "CREATED DATE"},
                                  {"CreatedBy", "CREATED BY"},
                                  {"SigAlg", "ALGORITHM"},
                                  {"SignatureType", "SIGNATURE TYPE"},
                                  {"Account", "ACCOUNT"},
                                  {"ClientIP", "CLIENT IP"},
                                  {"SigningStatus", "STATUS"}},
                                 logs);
}

// The eight titles match the placeholders of kAuditLogTableFormat. A column added there needs an
// entry here as well.
void writeAuditLogs(std::ostream& out, const std::vector<api::types::AuditLog>& logs) {
  writeLogs<auditLogContext>(out, kAuditLogTableFormat,
                             {{"ID", "ID"},
                              {"Account", "ACCOUNT"},
                              {"ResourceID", "RESOURCE ID"},
                              {"ResourceType", "RESOURCE TYPE"},
                              {"Action", "ACTION"},
                              {"TimeStamp", "TIMESTAMP"},
                              {"ClientIP", "CLIENT IP"},
                              {"Status", "STATUS"}},
                             logs);
}

}  // namespace keyvera::cli::command::logs
