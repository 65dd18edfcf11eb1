/*
 * Builds `release compare describe`, which fetches one comparison by the ID in its argument and
 * prints it in the same format as a new comparison.
 */
#include "cli/command/commands.hpp"
#include "cli/command/release/compare/compare.hpp"
#include "cli/command/release/compare/formatter.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release::compare {

namespace {

struct DescribeOptions {
  std::string comparisonId;
};

void runDescribe(Context& ctx, const DescribeOptions& opts) {
  const api::types::CompareReleaseResponse comparison =
      ctx.Client()->GetSpecificReleaseComparison(client::Context::Background(), opts.comparisonId);
  // Unlike runCompare, this prints no separate warning for an indecisive comparison.
  FormatWriteSingle(comparison, ctx.Out(), std::string(kCompareFormat), false);
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx) {
  // The handler keeps a reference to ctx, so ctx must outlive the returned command.
  return NewVerbCommand<DescribeOptions>(
      {.use = "describe",
       .aliases = {"desc"},
       .shortText = "Describe the details of a release comparison",
       .example = "sigil release compare describe 133d1d4f-f82d-4906-b3ac-760bea8466f4"},
      ExactArgs(1), [&ctx](DescribeOptions& opts, const Args& args) {
        opts.comparisonId = args[0];
        runDescribe(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::release::compare
