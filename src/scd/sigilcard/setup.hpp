#pragma once

#include <memory>
#include <string>

#include "cli/context.hpp"
#include "cli/setup/configuration.hpp"
#include "cli/setup/credentials_chain.hpp"
#include "cli/setup/environment.hpp"
#include "client/client.hpp"
#include "pkg/logger/core.hpp"

// sigil-card's set-up before its sessions: the configuration, logging, credential chain and
// client set-up that it shares with sigil, with its own log file and User-Agent.
namespace keyvera::scd::sigilcard {

inline constexpr const char* kVersion = "1.4.0";
inline constexpr const char* kLogFileName = "sigil-card.log";

// "Keyvera-GnuPG-SCD/1.4.0 (windows; amd64)"
std::string UserAgent();

// The shared logger set-up, except that standard output, which carries the protocol, is never a
// log output: a configuration asking for it logs to standard error and says so. The protocol
// trace loggers then write to the same output with the prefix "sigil-card[<pid>]: ".
std::shared_ptr<pkg::logger::Logger> setupLogger(cli::setup::CliConfiguration& config,
                                                 const std::string& executable);

// Fills the configuration's API key and client-certificate password from the credential chain.
void getSecretCredentials(cli::setup::CliConfiguration& config, const cli::setup::Environment& env,
                          const cli::setup::CredentialHelperFactory& store);

// The whole set-up; returns the REST client (never with an account id) or throws the client
// set-up's error.
std::shared_ptr<client::Client> setup(const cli::setup::Environment& env,
                                      const std::string& executable,
                                      const cli::setup::CredentialHelperFactory& store);

}  // namespace keyvera::scd::sigilcard
