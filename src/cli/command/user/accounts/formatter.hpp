#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "api/types/accounts.hpp"
#include "cli/command/formatter/row.hpp"

// The rows of the accounts table that `user accounts ls` and `update` show.
namespace keyvera::cli::command::user::accounts {

inline constexpr std::string_view kAccountsTableFormat =
    "table {{.ID}}\t{{.Name}}\t{{.ActiveAccount}}";

// The column titles of the accounts table.
formatter::SubHeaderContext accountsHeaders();

// One account of an accounts reply. An entry without its account shows empty id and name.
class accountContext : public formatter::RowContext<accountContext> {
 public:
  accountContext(bool trunc, api::types::ActiveAccountResponse account)
      : trunc_(trunc), account_(std::move(account)) {}

  std::string ID() const;
  std::string Name() const;
  // "YES" for the active account, else "NO".
  std::string ActiveAccount() const;

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::ActiveAccountResponse account_;
};

// Renders the reply's accounts, in the service's order, as the accounts table.
void writeAccounts(std::ostream& out, const api::types::UserActiveAccountResponse& reply);

}  // namespace keyvera::cli::command::user::accounts
