/*
 * Builds `release compare`, which starts a new comparison from a name and a comma-separated list
 * of release IDs and prints the result. It also carries the `ls` and `describe` commands for
 * existing comparisons.
 */
#include "cli/command/release/compare/compare.hpp"

#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/release/compare/formatter.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release::compare {

namespace {

struct CompareOptions {
  std::string name;
  std::string releaseIds;
};

void runCompare(Context& ctx, const CompareOptions& opts) {
  api::types::CompareReleaseRequest request;
  request.Name = opts.name;
  std::vector<std::string> ids;
  // Empty pieces are dropped, so `a,,b,` sends just `a` and `b`. A list of nothing but commas
  // leaves no IDs, and the request is still sent.
  for (std::string& piece : base::split(opts.releaseIds, ",")) {
    if (!piece.empty()) {
      ids.push_back(std::move(piece));
    }
  }
  request.ReleaseIDs = std::move(ids);
  const api::types::CompareReleaseResponse comparison =
      ctx.Client()->CompareReleases(client::Context::Background(), request);
  // The warning precedes the table, which is printed in either case.
  if (comparison.Indecisive) {
    ctx.Out() << kIndecisiveWarning << "\n\n";
  }
  FormatWriteSingle(comparison, ctx.Out(), std::string(kCompareFormat), false);
}

}  // namespace

std::unique_ptr<cmdline::Command> NewCompareCommand(Context& ctx) {
  auto cmd = NewVerbCommand<CompareOptions>(
      {.use = "compare",
       .shortText = "Compares multiple releases",
       .example = "sigil release compare <comparison name> <comma separated list of release ids "
                  "to compare>\n"
                  "sigil release compare my-comparison "
                  "50f05b96-5b57-4fb0-b425-774895c7484c,bbdd8dc2-9c23-4542-8c75-013380165ce0"},
      ExactArgs(2), [&ctx](CompareOptions& opts, const Args& args) {
        opts.name = args[0];
        opts.releaseIds = args[1];
        runCompare(ctx, opts);
      });
  // The children are attached before ownership of the command passes to the caller.
  cmd->AddCommand(newListCommand(ctx), newDescribeCommand(ctx));
  return cmd;
}

}  // namespace keyvera::cli::command::release::compare
