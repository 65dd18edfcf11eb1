/*
 * Declares the row type, titles and table format for HSM partitions. A row owns its partition and
 * turns members into display text, with flags shown as words and a missing provider as an empty
 * string. `FormatWrite` builds the rows and passes them to the formatter.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/row.hpp"

// The HSM partition rows that `hsm list` shows.
namespace keyvera::cli::command::hsm {

// The tabs separate the columns, and each `{{.Name}}` must match an entry in `Table()`. A new
// column needs an accessor there and a title in `hsmHeaders`.
inline constexpr std::string_view kHSMTableFormat =
    "table "
    "{{.ID}}\t{{.Name}}\t{{.SecurityLevel}}\t{{.Provider}}\t{{.Enabled}}\t{{.EscrowDefault}}\t{{."
    "EscrowKeyActive}}";

formatter::SubHeaderContext hsmHeaders();

// One partition.
class hsmContext : public formatter::RowContext<hsmContext> {
 public:
  // The partition is taken by value and moved in, so the row does not depend on the caller's list.
  hsmContext(bool trunc, api::types::HSMPartitionResponse partition)
      : trunc_(trunc), partition_(std::move(partition)) {}

  std::string ID() const { return partition_.ID; }
  std::string Name() const { return partition_.DisplayName; }
  std::string SecurityLevel() const { return partition_.SecurityLevel; }
  // The provider is optional, so it is tested before its name is read.
  std::string Provider() const {
    return partition_.HSMProvider ? partition_.HSMProvider->Name : "";
  }
  std::string Enabled() const { return partition_.Enabled ? "YES" : "NO"; }
  std::string EscrowDefault() const { return partition_.EscrowDefault ? "YES" : "NO"; }
  std::string EscrowKeyActive() const {
    return partition_.ActiveEscrowKeyPresent ? "ACTIVE" : "INACTIVE";
  }

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::HSMPartitionResponse partition_;
};

// Renders the partitions in `format` on `out`, under the HSM titles for a table format.
void FormatWrite(std::ostream& out, const std::string& format,
                 const std::vector<api::types::HSMPartitionResponse>& partitions);

}  // namespace keyvera::cli::command::hsm
