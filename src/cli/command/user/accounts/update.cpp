#include "cli/command/commands.hpp"
#include "cli/command/user/accounts/accounts.hpp"
#include "cli/command/user/accounts/formatter.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::user::accounts {

namespace {

struct UpdateOptions {
  std::string account;  // an account ID or an account name
};

// A name is looked up among the user's accounts; a name that matches none is sent as it is and
// the service decides.
std::string resolveAccountId(Context& ctx, const std::string& account) {
  if (isUUID(account)) {
    return account;
  }
  const api::types::UserInfo user = ctx.Client()->GetUserInfo(client::Context::Background());
  for (const api::types::AccountDetail& detail : user.Accounts) {
    if (detail.Name == account) {
      return detail.ID;
    }
  }
  return account;
}

void runUpdate(Context& ctx, const UpdateOptions& opts) {
  const std::string accountId = resolveAccountId(ctx, opts.account);
  const api::types::UserActiveAccountResponse reply =
      ctx.Client()->UpdateActiveAccountInfo(client::Context::Background(), accountId);
  writeAccounts(ctx.Out(), reply);
}

}  // namespace

std::unique_ptr<cmdline::Command> newUpdateCommand(Context& ctx) {
  return NewVerbCommand<UpdateOptions>(
      {.use = "update ACCOUNT-ID",
       .shortText = "Update active account to AccountID",
       .example = "sigil user accounts update <account_id> or sigil user accounts update "
                  "<account_name>"},
      ExactArgs(1), [&ctx](UpdateOptions& opts, const Args& args) {
        opts.account = args[0];
        runUpdate(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::user::accounts
