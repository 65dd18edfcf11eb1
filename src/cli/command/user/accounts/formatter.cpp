#include "cli/command/user/accounts/formatter.hpp"

#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::user::accounts {

std::string accountContext::ID() const {
  return account_.Account ? account_.Account->ID : "";
}

std::string accountContext::Name() const {
  return account_.Account ? account_.Account->Name : "";
}

std::string accountContext::ActiveAccount() const {
  return account_.ActiveAccount ? "YES" : "NO";
}

const formatter::AccessorTable& accountContext::Table() {
  static const formatter::AccessorTable table(
      "*accounts.accountContext",
      {
          formatter::MakeAccessor("ID", &accountContext::ID),
          formatter::MakeAccessor("Name", &accountContext::Name),
          formatter::MakeAccessor("ActiveAccount", &accountContext::ActiveAccount),
      });
  return table;
}

formatter::SubHeaderContext accountsHeaders() {
  return {{"ID", "ID"}, {"Name", "NAME"}, {"ActiveAccount", "ACTIVE ACCOUNT (YES/NO)"}};
}

void writeAccounts(std::ostream& out, const api::types::UserActiveAccountResponse& reply) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = std::string(kAccountsTableFormat);
  const formatter::HeaderContext header(accountsHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const api::types::ActiveAccountResponse& account : reply.Accounts) {
      callback(accountContext(ctx.Trunc, account));
    }
  });
}

}  // namespace keyvera::cli::command::user::accounts
