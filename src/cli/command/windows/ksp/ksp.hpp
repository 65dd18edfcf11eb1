#pragma once

#include <memory>

#include "cli/command/windows/ksp/register/provider.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `ksp` group: the key storage providers of the provider configuration, and the service's
// provider registered or removed.
namespace keyvera::cli::command::windows::ksp {

std::unique_ptr<cmdline::Command> NewKspCommand(Context& ctx, registration::Functions cng = {});
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx, const registration::Functions& cng);
std::unique_ptr<cmdline::Command> newRegisterCommand(Context& ctx,
                                                     const registration::Functions& cng);
std::unique_ptr<cmdline::Command> newRemoveCommand(Context& ctx,
                                                   const registration::Functions& cng);

}  // namespace keyvera::cli::command::windows::ksp
