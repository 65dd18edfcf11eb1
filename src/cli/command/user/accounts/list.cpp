#include "cli/command/commands.hpp"
#include "cli/command/user/accounts/accounts.hpp"
#include "cli/command/user/accounts/formatter.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::user::accounts {

namespace {

struct ListOptions {};

void runList(Context& ctx, const ListOptions&) {
  const api::types::UserActiveAccountResponse reply =
      ctx.Client()->GetUserAccountInfo(client::Context::Background());
  writeAccounts(ctx.Out(), reply);
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls", .aliases = {"list"}, .shortText = "List accounts for user"}, NoArgs,
      [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::user::accounts
