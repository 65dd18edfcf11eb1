/*
 * Builds the `reject` verb, which takes one release ID and hands it to runDecision, the function
 * that carries out both approvals and rejections.
 */
#include "cli/command/commands.hpp"
#include "cli/command/release/release.hpp"

namespace keyvera::cli::command::release {

namespace {

struct RejectOptions {
  std::string releaseId;
};

}  // namespace

std::unique_ptr<cmdline::Command> newRejectCommand(Context& ctx) {
  return NewVerbCommand<RejectOptions>({.use = "reject",
                                        .shortText = "Reject a release",
                                        .example = "sigil release reject <release_id>"},
                                       ExactArgs(1), [&ctx](RejectOptions& opts, const Args& args) {
                                         opts.releaseId = args[0];
                                         // `false` selects rejection. The choice between the
                                         // approval request and a direct call is made inside
                                         // runDecision.
                                         runDecision(ctx, opts.releaseId, false);
                                       });
}

}  // namespace keyvera::cli::command::release
