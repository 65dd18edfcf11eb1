#include "cli/command/commands.hpp"
#include "cli/command/windows/ksp/ksp.hpp"

namespace keyvera::cli::command::windows::ksp {

namespace {

struct RemoveOptions {};

void runRemove(Context& ctx, const registration::Functions& cng, const RemoveOptions&) {
  registration::UnRegisterProvider(cng, ctx.Out());
}

}  // namespace

std::unique_ptr<cmdline::Command> newRemoveCommand(Context& ctx,
                                                   const registration::Functions& cng) {
  return NewVerbCommand<RemoveOptions>(
      {.use = "remove", .aliases = {"rm"}, .shortText = "Remove registered Corvane Keyvera KSP"},
      NoArgs, [&ctx, &cng](const RemoveOptions& opts, const Args&) { runRemove(ctx, cng, opts); });
}

}  // namespace keyvera::cli::command::windows::ksp
