#include "cli/command/commands.hpp"
#include "cli/command/credentials/credentials.hpp"
#include "pkg/credentials/credentials.hpp"

namespace keyvera::cli::command::credentials {

namespace {

// Both texts exactly as given: not trimmed, empty allowed. Secrets: never logged or printed.
struct SaveOptions {
  std::string apiKey;
  std::string clientCertPassword;
};

void runSave(Context& ctx, const setup::CredentialHelperFactory& store, const SaveOptions& opts) {
  pkg::credentials::Credentials record;
  record.ApiKey = opts.apiKey;
  record.ClientCertificatePassword = opts.clientCertPassword;
  store()->SaveCredentials(record);
  ctx.Out() << "Credentials saved to OS store\n";
}

}  // namespace

std::unique_ptr<cmdline::Command> newSaveCommand(Context& ctx,
                                                 setup::CredentialHelperFactory store) {
  return NewVerbCommand<SaveOptions>(
      {.use = "save API_KEY CLIENT_CERT_PASSWORD",
       .shortText = "Save Credentials",
       .longText =
           "Save the API Key and the Client Certificate password in the OS credential store",
       .example = "sigil credentials save <myapikey> <myclientcertpassword>"},
      ExactArgs(2), [&ctx, store = std::move(store)](SaveOptions& opts, const Args& args) {
        opts.apiKey = args[0];
        opts.clientCertPassword = args[1];
        runSave(ctx, store, opts);
      });
}

}  // namespace keyvera::cli::command::credentials
