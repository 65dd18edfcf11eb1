#include "cli/command/commands.hpp"
#include "cli/command/windows/ksp/ksp.hpp"

namespace keyvera::cli::command::windows::ksp {

namespace {

struct ListOptions {};

void runList(Context& ctx, const registration::Functions& cng, const ListOptions&) {
  ctx.Out() << "Listing all Key Storage Providers:\n\n";
  registration::EnumProviders(cng, ctx.Out());
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx, const registration::Functions& cng) {
  return NewVerbCommand<ListOptions>(
      {.use = "list", .aliases = {"ls"}, .shortText = "List all Key Storage Providers (KSPs)"},
      NoArgs, [&ctx, &cng](const ListOptions& opts, const Args&) { runList(ctx, cng, opts); });
}

}  // namespace keyvera::cli::command::windows::ksp
