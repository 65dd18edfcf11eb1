#include "cli/command/certificate/certificate.hpp"

#include "cli/command/certificate/profile/profile.hpp"
#include "cli/command/commands.hpp"

namespace keyvera::cli::command::certificate {

std::unique_ptr<cmdline::Command> NewCertificateCommand(Context& ctx) {
  return NewGroupCommand(
      ctx, {.use = "certificate", .aliases = {"cert"}, .shortText = "Manage certificates"},
      newListCommand(ctx), newDescribeCommand(ctx), newImportCommand(ctx), newDownloadCommand(ctx),
      profile::NewCertificateProfileCommand(ctx));
}

}  // namespace keyvera::cli::command::certificate
