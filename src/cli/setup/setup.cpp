#include "cli/setup/setup.hpp"

#include "cli/setup/client_setup.hpp"
#include "cli/setup/logging.hpp"

namespace keyvera::cli::setup {

SetupResult setup(const Program& program, const Environment& env, const std::string& executable,
                  client::rest::AccountIdSupplier accountId, const CredentialHelperFactory& store) {
  CliConfiguration config;
  Build(config, env);
  config.LogFileName = program.logFileName;
  setupLogger(config, executable);
  SetupResult result;
  result.credentials = getSecretCredentials(config, env, store);
  result.client = setupClient(config, std::move(accountId), program.userAgent);
  return result;
}

}  // namespace keyvera::cli::setup
