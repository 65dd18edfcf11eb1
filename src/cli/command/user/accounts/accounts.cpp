#include "cli/command/user/accounts/accounts.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::user::accounts {

std::unique_ptr<cmdline::Command> NewAccountsCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "accounts", .shortText = "Get accounts data"},
                         newListCommand(ctx), newUpdateCommand(ctx));
}

}  // namespace keyvera::cli::command::user::accounts
