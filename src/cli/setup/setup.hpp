#pragma once

#include <memory>
#include <string>

#include "cli/setup/configuration.hpp"
#include "cli/setup/credentials_chain.hpp"
#include "cli/setup/environment.hpp"
#include "client/client.hpp"
#include "client/rest/exec.hpp"
#include "pkg/credentials/client_credentials.hpp"

namespace keyvera::cli::setup {

// What tells the programs that share the set-up apart.
struct Program {
  std::string userAgent;    // sent with every request; see userAgent() of client_setup.hpp
  std::string logFileName;  // the log file in the log directory: "sigil.log"
};

struct SetupResult {
  std::shared_ptr<client::Client> client;
  pkg::credentials::ClientCredentials credentials;
};

// The per-run set-up: configuration from the environment, logging, the credential chain and the
// service client. sigil runs it in the pre-run hook before every command; `program` names the
// program, `executable` is its first command-line word, `accountId` gives the client context's
// active account id at every call, `store` the credential store the chain asks last. Only a
// secret holding a control character and a REST client that cannot be built are errors.
SetupResult setup(const Program& program, const Environment& env, const std::string& executable,
                  client::rest::AccountIdSupplier accountId,
                  const CredentialHelperFactory& store = SystemCredentialHelper());

}  // namespace keyvera::cli::setup
