#include "cli/command/commands.hpp"

#include <memory>
#include <vector>

#include "cli/command/credentials/credentials.hpp"
#include "cli/command/sign/sign.hpp"
#include "cli/command/team/team.hpp"
#include "cli/command/user/user.hpp"

namespace keyvera::cli::command {

void AddCommands(cmdline::Command& root, Context& ctx) {
  // The groups in their fixed order: keypair, sign, certificate, release, manual, logs, windows,
  // credentials, user, gpg, team, healthcheck, scan, hsm. Each constructor joins this list when
  // its group is built.
  std::vector<std::unique_ptr<cmdline::Command>> groups;
  groups.push_back(sign::NewSignCommand(ctx));
  groups.push_back(credentials::NewCredentialCommand(ctx));
  groups.push_back(user::NewUserCommand(ctx));
  groups.push_back(team::NewTeamCommand(ctx));
  root.AddCommands(std::move(groups));
}

}  // namespace keyvera::cli::command
