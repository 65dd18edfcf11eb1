/*
 * Assembles the profile command group from its list and describe commands; a new subcommand has to
 * be added to the call here.
 */
#include "cli/command/certificate/profile/profile.hpp"

#include "cli/command/commands.hpp"

namespace keyvera::cli::command::certificate::profile {

std::unique_ptr<cmdline::Command> NewCertificateProfileCommand(Context& ctx) {
  return NewGroupCommand(ctx, {.use = "profile", .shortText = "Manage Certificate Profiles"},
                         newListCommand(ctx), newDescribeCommand(ctx));
}

}  // namespace keyvera::cli::command::certificate::profile
