#include "scd/sigilcard/setup.hpp"

#include <unistd.h>

#include "base/sprintf.hpp"
#include "cli/setup/client_setup.hpp"
#include "cli/setup/logging.hpp"
#include "pkg/logger/logger.hpp"
#include "scd/assuan/common/trace.hpp"
#include "scd/assuan/server/server.hpp"

namespace keyvera::scd::sigilcard {

std::string UserAgent() {
  return cli::setup::userAgent("GnuPG-SCD", kVersion);
}

std::shared_ptr<pkg::logger::Logger> setupLogger(cli::setup::CliConfiguration& config,
                                                 const std::string& executable) {
  const bool stdoutAsked = config.LogOutput == "stdout";
  if (stdoutAsked) {
    config.LogOutput = "stderr";
  }
  auto log = cli::setup::setupLogger(config, executable);
  if (stdoutAsked) {
    pkg::logger::Warnf(
        "standard output carries the Assuan protocol: logging to standard error instead");
  }
  const std::string prefix = base::sprintf("sigil-card[%d]: ", static_cast<long>(::getpid()));
  assuan::common::Trace().SetOutput(log->GetOutput(), prefix);
  assuan::server::Trace().SetOutput(log->GetOutput(), prefix);
  return log;
}

void getSecretCredentials(cli::setup::CliConfiguration& config, const cli::setup::Environment& env,
                          const cli::setup::CredentialHelperFactory& store) {
  // Only the configuration keeps the secrets; no credentials record is made.
  cli::setup::getSecretCredentials(config, env, store);
}

std::shared_ptr<client::Client> setup(const cli::setup::Environment& env,
                                      const std::string& executable,
                                      const cli::setup::CredentialHelperFactory& store) {
  cli::setup::CliConfiguration config;
  cli::setup::Build(config, env);
  config.LogFileName = kLogFileName;
  sigilcard::setupLogger(config, executable);
  sigilcard::getSecretCredentials(config, env, store);
  return cli::setup::setupClient(config, {}, UserAgent());
}

}  // namespace keyvera::scd::sigilcard
