/*
 * Builds `release baseline`, which asks the service to make a release the baseline of a comparison
 * and prints the release it gets back. The release ID comes from the argument and the comparison
 * ID from a flag; runBaselineCommand sends both and formats the answer.
 */
#include "cli/command/commands.hpp"
#include "cli/command/release/formatter.hpp"
#include "cli/command/release/release.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release {

namespace {

struct baselineFlags {
  std::string comparisonID;
  // Not bound to a flag: the command's handler sets it from the argument before the request is
  // made.
  std::string releaseId;

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVarP(&comparisonID, "comparison-id", "c", "",
                     "Comparison ID of the comparison to be used for creating the baseline");
  }
};

void runBaselineCommand(Context& ctx, const std::shared_ptr<const sigilutil::Zone>& zone,
                        const baselineFlags& opts) {
  api::types::BaselineRequest request;
  request.ComparisonID = opts.comparisonID;
  api::types::ReleaseResponse release =
      ctx.Client()->MakeReleaseBaseline(client::Context::Background(), opts.releaseId, request);
  // The formatter takes a list, so the single release is wrapped in one.
  FormatWrite({std::move(release)}, ctx.Out(), NewFormat("raw"), false, zone);
}

}  // namespace

std::unique_ptr<cmdline::Command> newBaselineCommand(Context& ctx,
                                                     std::shared_ptr<const sigilutil::Zone> zone) {
  // The handler shares ownership of the zone, but holds only a reference to ctx, which must
  // outlive the command.
  return NewVerbCommand<baselineFlags>(
      {.use = "baseline",
       .shortText = "Sets a release as a baseline",
       .longText = "Sets a release as a baseline. The release to be set as a baseline should be a "
                   "matched release in a comparison and the comparison threshold should be met",
       .example = "sigil release baseline <release id>\n"
                  "sigil release baseline e3830f73-fb35-4ad0-88e6-e95bf9d24c0c"},
      ExactArgs(1), [&ctx, zone = std::move(zone)](baselineFlags& opts, const Args& args) {
        opts.releaseId = args[0];
        runBaselineCommand(ctx, zone, opts);
      });
}

}  // namespace keyvera::cli::command::release
