#include "cli/command/commands.hpp"

#include <memory>
#include <vector>

#include "cli/command/certificate/certificate.hpp"
#include "cli/command/credentials/credentials.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "cli/command/healthcheck/healthcheck.hpp"
#include "cli/command/hsm/hsm.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/command/logs/logs.hpp"
#include "cli/command/manual/manual.hpp"
#include "cli/command/release/release.hpp"
#include "cli/command/scan/scan.hpp"
#include "cli/command/sign/sign.hpp"
#include "cli/command/team/team.hpp"
#include "cli/command/user/user.hpp"
#include "cli/command/windows/windows.hpp"

namespace keyvera::cli::command {

namespace detail {

std::unique_ptr<cmdline::Command> newCommand(Description text) {
  auto cmd = std::make_unique<cmdline::Command>(std::move(text.use));
  cmd->Aliases = std::move(text.aliases);
  cmd->Short = std::move(text.shortText);
  cmd->Long = std::move(text.longText);
  cmd->Example = std::move(text.example);
  return cmd;
}

}  // namespace detail

void AddCommands(cmdline::Command& root, Context& ctx) {
  // The groups in their fixed order: keypair, sign, certificate, release, manual, logs, windows,
  // credentials, user, gpg, team, healthcheck, scan, hsm. Each constructor joins this list when
  // its group is built.
  std::vector<std::unique_ptr<cmdline::Command>> groups;
  groups.push_back(keypair::NewKeypairCommand(ctx));
  groups.push_back(sign::NewSignCommand(ctx));
  groups.push_back(certificate::NewCertificateCommand(ctx));
  groups.push_back(release::NewReleaseCommand(ctx));
  groups.push_back(manual::NewGenManCommand(ctx));
  groups.push_back(logs::NewLogsCommand(ctx));
  groups.push_back(windows::NewWindowsCommand(ctx));
  groups.push_back(credentials::NewCredentialCommand(ctx));
  groups.push_back(user::NewUserCommand(ctx));
  groups.push_back(gpg::NewGPGCommand(ctx));
  groups.push_back(team::NewTeamCommand(ctx));
  groups.push_back(healthcheck::NewHealthCheckCommand(ctx));
  groups.push_back(scan::NewScanCommand(ctx));
  groups.push_back(hsm::NewHSMCommand(ctx));
  root.AddCommands(std::move(groups));
}

}  // namespace keyvera::cli::command
