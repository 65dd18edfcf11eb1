/*
 * Turns release comparison responses into text, either as a table with one line per comparison or
 * as a labelled block for a single one. The fields that the two templates read from the row are
 * methods of compareReleaseContext, which wraps one API response. The write functions take the
 * format as a parameter, so the caller pairs each with a template. A field name changed in a
 * template must still be one that the row offers.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/row.hpp"
#include "templates/value.hpp"

// The comparison rows that `release compare`, `compare ls` and `compare describe` show.
namespace keyvera::cli::command::release::compare {

inline constexpr std::string_view kCompareListFormat =
    "table "
    "{{.ID}}\t{{.Name}}\t{{.ComparisonThresholdAchieved}}\t{{.MatchCount}}\t{{.NonMatchCount}}\t{{"
    ".Indecisive}}";

// Each pass of a range starts with its own line break, so the headings carry none. Two matches
// give the heading, two lines of ID, tab and name, then a blank line; an empty list takes the else
// branch and puts NONE on the line below the heading.
inline constexpr std::string_view kCompareFormat =
    "ID: {{.ID}}\n"
    "Name: {{.Name}}\n"
    "Indecisive Comparison: {{.Indecisive}}\n"
    "Comparison Threshold: {{.ComparisonThresholdAchieved}}\n"
    "\n"
    "Matching Releases:{{if .ReleaseMatches}}{{range $ReleaseMatch := .ReleaseMatches}}\n"
    "{{$ReleaseMatch.ID}}\t{{$ReleaseMatch.Name}}{{end}}{{else}}\n"
    "NONE{{end}}\n"
    "\n"
    "Unmatched Releases:{{if .ReleaseNonMatches}}{{range $ReleaseNonMatch := "
    ".ReleaseNonMatches}}\n"
    "{{$ReleaseNonMatch.ID}}\t{{$ReleaseNonMatch.Name}}{{end}}{{else}}\n"
    "NONE{{end}}\n";

// Neither template contains this text, so it has to be written separately from the rendered
// comparison.
inline constexpr std::string_view kIndecisiveWarning =
    "Warning! Release comparison inconclusive. You have matched releases that do not correspond "
    "with other matched releases. Either remove one set of matched releases and try again or "
    "contact your admin if the problem continues";

// The column titles; `Indecisive` is a column of lists only.
formatter::SubHeaderContext compareHeaders(bool list);

// One comparison.
class compareReleaseContext : public formatter::RowContext<compareReleaseContext> {
 public:
  // The response is taken by value and moved in, so the row owns its data and does not depend on
  // the caller's object.
  compareReleaseContext(bool trunc, api::types::CompareReleaseResponse compareResponse)
      : trunc_(trunc), compareResponse_(std::move(compareResponse)) {}

  std::string ID() const { return compareResponse_.ID; }
  std::string Name() const { return compareResponse_.Name; }
  templates::Value ReleaseMatches() const;
  templates::Value ReleaseNonMatches() const;
  std::int64_t MatchCount() const {
    return static_cast<std::int64_t>(compareResponse_.ReleaseMatchList.size());
  }
  std::int64_t NonMatchCount() const {
    return static_cast<std::int64_t>(compareResponse_.ReleaseNonMatchList.size());
  }
  std::string ComparisonThresholdAchieved() const;
  std::string Indecisive() const { return compareResponse_.Indecisive ? "Yes" : "No"; }

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::CompareReleaseResponse compareResponse_;
};

void FormatWriteList(const std::vector<api::types::CompareReleaseResponse>& comparisons,
                     std::ostream& out, const std::string& format, bool trunc);
void FormatWriteSingle(const api::types::CompareReleaseResponse& comparison, std::ostream& out,
                       const std::string& format, bool trunc);

}  // namespace keyvera::cli::command::release::compare
