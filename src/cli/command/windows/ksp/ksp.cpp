#include "cli/command/windows/ksp/ksp.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::windows::ksp {

std::unique_ptr<cmdline::Command> NewKspCommand(Context& ctx, registration::Functions cng) {
  auto group = NewGroupCommand(ctx, {.use = "ksp", .shortText = "Key Storage Provider"});
  // The verbs share the one set of configuration calls, kept as long as the group.
  const registration::Functions& calls =
      group->Keep(std::make_unique<registration::Functions>(std::move(cng)));
  group->AddCommand(newListCommand(ctx, calls), newRegisterCommand(ctx, calls),
                    newRemoveCommand(ctx, calls));
  return group;
}

}  // namespace keyvera::cli::command::windows::ksp
