/*
 * Builds `release close`, which sends a close request for the release named by its single argument
 * and then confirms it on the command's output.
 */
#include "cli/command/commands.hpp"
#include "cli/command/release/release.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release {

namespace {

struct CloseOptions {
  std::string releaseId;
};

void runClose(Context& ctx, const CloseOptions& opts) {
  // Comes before the message, so an exception from the request leaves the confirmation unprinted.
  ctx.Client()->CloseRelease(client::Context::Background(), opts.releaseId);
  ctx.Out() << "Release has been closed";
}

}  // namespace

std::unique_ptr<cmdline::Command> newCloseCommand(Context& ctx) {
  return NewVerbCommand<CloseOptions>({.use = "close",
                                       .shortText = "Close a release in advance",
                                       .example = "sigil release close <release_id>"},
                                      ExactArgs(1), [&ctx](CloseOptions& opts, const Args& args) {
                                        // The options have no flags; the ID is set here from the
                                        // argument.
                                        opts.releaseId = args[0];
                                        runClose(ctx, opts);
                                      });
}

}  // namespace keyvera::cli::command::release
