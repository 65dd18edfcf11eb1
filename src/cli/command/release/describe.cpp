/*
 * Implements `release describe`: fetches one release by its ID and prints it through the formatter
 * that also serves lists, using the raw template and the given time zone for its dates.
 */
#include "cli/command/commands.hpp"
#include "cli/command/release/formatter.hpp"
#include "cli/command/release/release.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release {

namespace {

struct DescribeOptions {
  std::string releaseId;
};

void runDescribe(Context& ctx, const std::shared_ptr<const sigilutil::Zone>& zone,
                 const DescribeOptions& opts) {
  api::types::ReleaseResponse release =
      ctx.Client()->GetRelease(client::Context::Background(), opts.releaseId);
  // The single release is passed as a one-item sequence, and `raw` is the keyword that NewFormat
  // replaces with the labelled template.
  FormatWrite({std::move(release)}, ctx.Out(), NewFormat("raw"), false, zone);
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx,
                                                     std::shared_ptr<const sigilutil::Zone> zone) {
  return NewVerbCommand<DescribeOptions>(
      {.use = "describe",
       .aliases = {"desc"},
       .shortText = "Describe a release",
       .example = "sigil release describe <release_id>"},
      ExactArgs(1), [&ctx, zone = std::move(zone)](DescribeOptions& opts, const Args& args) {
        // ExactArgs(1) is what guarantees that this element exists.
        opts.releaseId = args[0];
        runDescribe(ctx, zone, opts);
      });
}

}  // namespace keyvera::cli::command::release
