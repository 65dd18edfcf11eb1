/*
 * Turns HSM partitions into formatted output: each partition is wrapped in a row, and the
 * formatter reads the row's values by name through the accessor table. The names in the format,
 * the titles and the table have to agree, because text keys are what link them.
 */
#include "cli/command/hsm/formatter.hpp"

#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::hsm {

// Maps accessor names to column titles, so `EscrowKeyActive` stands under "ESCROW KEY".
formatter::SubHeaderContext hsmHeaders() {
  return {{"ID", "ID"},
          {"Name", "NAME"},
          {"SecurityLevel", "SECURITY LEVEL"},
          {"Provider", "PROVIDER"},
          {"Enabled", "ENABLED"},
          {"EscrowDefault", "ESCROW DEFAULT"},
          {"EscrowKeyActive", "ESCROW KEY"}};
}

// The table is a function-local static: it is built on the first call and shared by all rows, so
// it holds member pointers and no row data.
const formatter::AccessorTable& hsmContext::Table() {
  static const formatter::AccessorTable table(
      "*hsm.hsmContext",
      {
          formatter::MakeAccessor("ID", &hsmContext::ID),
          formatter::MakeAccessor("Name", &hsmContext::Name),
          formatter::MakeAccessor("SecurityLevel", &hsmContext::SecurityLevel),
          formatter::MakeAccessor("Provider", &hsmContext::Provider),
          formatter::MakeAccessor("Enabled", &hsmContext::Enabled),
          formatter::MakeAccessor("EscrowDefault", &hsmContext::EscrowDefault),
          formatter::MakeAccessor("EscrowKeyActive", &hsmContext::EscrowKeyActive),
          formatter::MarshalJSONAccessor<hsmContext>(),
      });
  return table;
}

void FormatWrite(std::ostream& out, const std::string& format,
                 const std::vector<api::types::HSMPartitionResponse>& partitions) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  const formatter::HeaderContext header(hsmHeaders());
  // The formatter calls this lambda with the callback that takes the rows; an empty list hands
  // over none.
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const api::types::HSMPartitionResponse& partition : partitions) {
      callback(hsmContext(ctx.Trunc, partition));
    }
  });
}

}  // namespace keyvera::cli::command::hsm
