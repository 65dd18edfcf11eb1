#include "cli/command/user/user.hpp"

#include "cli/command/commands.hpp"
#include "cli/command/user/accounts/accounts.hpp"

namespace keyvera::cli::command::user {

std::unique_ptr<cmdline::Command> NewUserCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "user", .shortText = "Get user data"},
                         accounts::NewAccountsCommand(ctx));
}

}  // namespace keyvera::cli::command::user
