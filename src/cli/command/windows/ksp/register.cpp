#include "cli/command/commands.hpp"
#include "cli/command/windows/ksp/ksp.hpp"

namespace keyvera::cli::command::windows::ksp {

namespace {

struct RegisterOptions {};

void runRegister(Context& ctx, const registration::Functions& cng, const RegisterOptions&) {
  registration::RegisterProvider(cng, ctx.Out());
}

}  // namespace

std::unique_ptr<cmdline::Command> newRegisterCommand(Context& ctx,
                                                     const registration::Functions& cng) {
  return NewVerbCommand<RegisterOptions>(
      {.use = "register", .shortText = "Register Corvane Keyvera KSP"}, NoArgs,
      [&ctx, &cng](const RegisterOptions& opts, const Args&) { runRegister(ctx, cng, opts); });
}

}  // namespace keyvera::cli::command::windows::ksp
