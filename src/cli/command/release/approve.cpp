/*
 * Builds `release approve`, which takes the release ID from its single argument and passes it to
 * runDecision with true as the decision.
 */
#include "cli/command/commands.hpp"
#include "cli/command/release/release.hpp"

namespace keyvera::cli::command::release {

namespace {

struct ApproveOptions {
  std::string releaseId;
};

}  // namespace

std::unique_ptr<cmdline::Command> newApproveCommand(Context& ctx) {
  return NewVerbCommand<ApproveOptions>({.use = "approve",
                                         .shortText = "Approve a release",
                                         .example = "sigil release approve <release_id>"},
                                        ExactArgs(1),
                                        [&ctx](ApproveOptions& opts, const Args& args) {
                                          // ExactArgs(1) guarantees this element. The ID has no
                                          // flag, so it is filled in here before use.
                                          opts.releaseId = args[0];
                                          runDecision(ctx, opts.releaseId, true);
                                        });
}

}  // namespace keyvera::cli::command::release
