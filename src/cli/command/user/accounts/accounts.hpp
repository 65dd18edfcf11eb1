#pragma once

#include <memory>
#include <string_view>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `accounts` group under `user`: the user's accounts and the active one.
namespace keyvera::cli::command::user::accounts {

std::unique_ptr<cmdline::Command> NewAccountsCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newUpdateCommand(Context& ctx);

// Whether the text is a UUID: 8-4-4-4-12 hexadecimal digits with dashes, optionally inside
// braces or after "urn:uuid:" (in any letter case), or 32 hexadecimal digits without dashes.
bool isUUID(std::string_view text);

}  // namespace keyvera::cli::command::user::accounts
