#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "api/types/accounts.hpp"
#include "cli/command/formatter/row.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// Listing the user's accounts and switching the active one.
namespace keyvera::cli::command::user::accounts {

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newUpdateCommand(Context& ctx);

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

// Whether the text is a UUID: 8-4-4-4-12 hexadecimal digits with dashes, optionally inside
// braces or after "urn:uuid:" (in any letter case), or 32 hexadecimal digits without dashes.
bool isUUID(std::string_view text);

}  // namespace keyvera::cli::command::user::accounts
