#pragma once

#include <memory>
#include <string>

#include "cli/context.hpp"
#include "cmdline/command.hpp"

// `certsync` and `certdesync`: the certificates of the user's keypairs in the personal
// certificate store, bound to the service's key storage provider.
namespace keyvera::cli::command::windows::certsync {

struct CertDesyncOption {
  std::string Store = "user";
  std::string CertificateAlias;
  std::string KeypairAlias;
  std::string CertficateStatus;
};

// certdesync's work; certsync --reset runs it too.
void runCertDesync(Context& ctx, const CertDesyncOption& opts);

std::unique_ptr<cmdline::Command> newCertSyncCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newCertDesyncCommand(Context& ctx);

}  // namespace keyvera::cli::command::windows::certsync
