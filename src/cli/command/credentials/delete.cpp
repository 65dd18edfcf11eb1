#include "cli/command/commands.hpp"
#include "cli/command/credentials/credentials.hpp"

namespace keyvera::cli::command::credentials {

namespace {

struct DeleteOptions {};

void runDelete(Context& ctx, const setup::CredentialHelperFactory& store, const DeleteOptions&) {
  // A store without our entry has nothing to delete: that is no error.
  store()->DeleteCredentials();
  ctx.Out() << "Credentials deleted from OS store\n";
}

}  // namespace

std::unique_ptr<cmdline::Command> newDeleteCommand(Context& ctx,
                                                   setup::CredentialHelperFactory store) {
  return NewVerbCommand<DeleteOptions>(
      {.use = "delete",
       .shortText = "Deletes saved credentials",
       .longText = "Deletes saved credentials from the OS credential store if any",
       .example = "sigil credentials delete"},
      NoArgs, [&ctx, store = std::move(store)](const DeleteOptions& opts, const Args&) {
        runDelete(ctx, store, opts);
      });
}

}  // namespace keyvera::cli::command::credentials
