#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/scans.hpp"
#include "cli/command/formatter/row.hpp"
#include "templates/value.hpp"

// The rows that `scan list` and `scan describe` show.
namespace keyvera::cli::command::scan {

inline constexpr std::string_view kScanTableFormat =
    "table {{.ID}}\t{{.Name}}\t{{.SoftwareProjectCode}}\t{{.FileName}}\t{{.PackageVersion}}\t{{."
    "ResultStatus}}\t{{.ToolUsed}}";

// The column titles of every scan rendering.
formatter::SubHeaderContext scanHeaders();

// A JSON text re-indented by two blanks per level, changing white space only (member order,
// number spellings and escapes stay as they are); a text that is not JSON comes back unchanged.
std::string indentJson(std::string_view text);

// One scan.
class scanContext : public formatter::RowContext<scanContext> {
 public:
  scanContext(bool trunc, api::types::ScanDetail scan) : trunc_(trunc), scan_(std::move(scan)) {}

  std::string ID() const { return scan_.ID; }
  std::string Name() const { return scan_.Name; }
  std::string SoftwareProjectCode() const { return scan_.SoftwareProjectCode; }
  std::string FileName() const { return scan_.FileName; }
  std::string PackageVersion() const { return scan_.PackageVersion; }
  std::string ResultStatus() const { return scan_.ResultStatus; }
  std::string ToolUsed() const { return scan_.ToolUsed; }
  std::string Checksum() const { return scan_.Checksum; }
  std::string ChecksumType() const { return scan_.ChecksumType; }
  std::string ScanSummary() const { return indentJson(scan_.ScanSummary); }
  bool Verbose() const { return trunc_; }
  std::string Purged() const { return scan_.IsDeleted ? "YES" : "NO"; }
  templates::Value ReleaseWindow() const;
  bool IsFossa() const { return scan_.ToolUsed == "FOSSA"; }
  std::string ScanExternalLocator() const { return scan_.ScanExternalLocator; }

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::ScanDetail scan_;
};

// Renders the scans in `format`, each row taking the truncation switch.
void FormatWrite(const std::vector<api::types::ScanDetail>& scans, std::ostream& out,
                 const std::string& format, bool trunc);

}  // namespace keyvera::cli::command::scan
