/*
 * Prints release comparisons through the shared template formatter. FormatWriteList and
 * FormatWriteSingle both go through write, which sets up the headers and wraps each comparison in
 * a compareReleaseContext; the template then reaches its values through the accessor table.
 */
#include "cli/command/release/compare/formatter.hpp"

#include "cli/command/formatter/formatter.hpp"
#include "cli/command/release/formatter.hpp"

namespace keyvera::cli::command::release::compare {

namespace types = api::types;

namespace {

// `list` affects only the headers; the rows are built the same way for one comparison or many.
void write(const std::vector<types::CompareReleaseResponse>& comparisons, std::ostream& out,
           const std::string& format, bool trunc, bool list) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  ctx.Trunc = trunc;
  const formatter::HeaderContext header(compareHeaders(list));
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const types::CompareReleaseResponse& comparison : comparisons) {
      callback(compareReleaseContext(ctx.Trunc, comparison));
    }
  });
}

}  // namespace

formatter::SubHeaderContext compareHeaders(bool list) {
  // The keys are the names used in the accessor table, the values are the column titles. The
  // matched releases and their count share one title, as do the unmatched ones, so a format can
  // show either under the same heading.
  formatter::SubHeaderContext titles = {{"ID", "ID"},
                                        {"Name", "NAME"},
                                        {"ComparisonThresholdAchieved", "COMPARISON THRESHOLD"},
                                        {"ReleaseMatches", "MATCHED COUNT"},
                                        {"ReleaseNonMatches", "UNMATCHED COUNT"},
                                        {"MatchCount", "MATCHED COUNT"},
                                        {"NonMatchCount", "UNMATCHED COUNT"}};
  // The title exists only for lists, although the accessor table offers Indecisive in both cases.
  if (list) {
    titles["Indecisive"] = "INDECISIVE";
  }
  return titles;
}

templates::Value compareReleaseContext::ReleaseMatches() const {
  return listValue(compareResponse_.ReleaseMatchList);
}

templates::Value compareReleaseContext::ReleaseNonMatches() const {
  return listValue(compareResponse_.ReleaseNonMatchList);
}

// Joins the threshold and its outcome into one cell, ending in ` - Achieved` or ` - Not Achieved`.
std::string compareReleaseContext::ComparisonThresholdAchieved() const {
  return std::to_string(compareResponse_.ComparisonThreshold) +
         (compareResponse_.ComparisonThresholdAchieved ? " - Achieved" : " - Not Achieved");
}

const formatter::AccessorTable& compareReleaseContext::Table() {
  using C = compareReleaseContext;
  // Built once, on the first call, and shared by all rows. A value missing here has no accessor,
  // even if compareHeaders has a title for it.
  static const formatter::AccessorTable table(
      "*compare.compareReleaseContext",
      {
          formatter::MakeAccessor("ID", &C::ID),
          formatter::MakeAccessor("Name", &C::Name),
          formatter::MakeAccessor("ReleaseMatches", &C::ReleaseMatches),
          formatter::MakeAccessor("ReleaseNonMatches", &C::ReleaseNonMatches),
          formatter::MakeAccessor("MatchCount", &C::MatchCount),
          formatter::MakeAccessor("NonMatchCount", &C::NonMatchCount),
          formatter::MakeAccessor("ComparisonThresholdAchieved", &C::ComparisonThresholdAchieved),
          formatter::MakeAccessor("Indecisive", &C::Indecisive),
          formatter::MarshalJSONAccessor<C>(),
      });
  return table;
}

void FormatWriteList(const std::vector<types::CompareReleaseResponse>& comparisons,
                     std::ostream& out, const std::string& format, bool trunc) {
  write(comparisons, out, format, trunc, true);
}

void FormatWriteSingle(const types::CompareReleaseResponse& comparison, std::ostream& out,
                       const std::string& format, bool trunc) {
  // The braces make a one-element list holding a copy of the comparison.
  write({comparison}, out, format, trunc, false);
}

}  // namespace keyvera::cli::command::release::compare
