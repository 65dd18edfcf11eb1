#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/setup/configuration.hpp"
#include "cli/setup/environment.hpp"
#include "pkg/credentials/client_credentials.hpp"
#include "pkg/credentials/credentials.hpp"

// The credential chain: each of the two secrets from the first source that has it, in the order
// environment, properties file, operating system's credential store.
namespace keyvera::cli::setup {

// Source words as the resolved credentials carry them.
inline constexpr const char* kSourceEnvironment = "environment variable";
inline constexpr const char* kSourcePropertyFile = "property file";
inline constexpr const char* kSourceCredentialStore = "OS credential store";

// Makes the credential-store helper; called only when the store has to be asked.
using CredentialHelperFactory =
    std::function<std::unique_ptr<pkg::credentials::CredentialHelper>()>;

// The helper over the system's credential store.
CredentialHelperFactory SystemCredentialHelper();

struct ResolvedCredentials {
  std::string ApiKey;
  std::string ClientCertPassword;
  std::string SourceOfApiKey;
  std::string SourceOfClientPassword;
};

// Resolves both secrets, item by item; a source is asked only while an item is missing. Failing
// sources are logged as warnings and passed over. A secret taken from a source that holds a
// control character (CR, LF, ...) is an error naming the secret and the source. The secrets never
// reach the log or an error text.
ResolvedCredentials getCredential(const std::string& propertyFilePath, const Environment& env,
                                  const CredentialHelperFactory& store);

// The chain over the properties file in the app home; also writes the two secrets into the
// configuration.
pkg::credentials::ClientCredentials getSecretCredentials(CliConfiguration& config,
                                                         const Environment& env,
                                                         const CredentialHelperFactory& store);

}  // namespace keyvera::cli::setup
