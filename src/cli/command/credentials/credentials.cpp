#include "cli/command/credentials/credentials.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::credentials {

std::unique_ptr<cmdline::Command> NewCredentialCommand(Context& ctx) {
  return NewCredentialCommand(ctx, setup::SystemCredentialHelper());
}

std::unique_ptr<cmdline::Command> NewCredentialCommand(Context& ctx,
                                                       setup::CredentialHelperFactory store) {
  return NewGroupCommand(
      ctx,
      {.use = "credentials",
       .aliases = {"creds"},
       .shortText = "Manage QVK Credentials for the OS Credential Store",
       .longText = "Save, Delete or Retrieve the API Token and Client Auth Certificate Password "
                   "from the OS credential store"},
      newSaveCommand(ctx, store), newDeleteCommand(ctx, store));
}

}  // namespace keyvera::cli::command::credentials
