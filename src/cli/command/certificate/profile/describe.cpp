/*
 * Fetches one certificate profile by its ID and prints it with the describe format. The callback
 * copies the positional argument into the options and runDescribe does the rest, using the same
 * writeProfiles as the listing.
 */
#include <string>

#include "cli/command/certificate/profile/profile.hpp"
#include "cli/command/commands.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::certificate::profile {

namespace {

// Has no Bind, as the command takes no flags of its own.
struct DescribeOptions {
  std::string profileID;
};

void runDescribe(Context& ctx, const DescribeOptions& opts) {
  const api::types::CertificateProfile profile =
      ctx.Client()->GetCertificateProfile(client::Context::Background(), opts.profileID);
  // The single profile goes in as a list of one, so both commands share one rendering path.
  writeProfiles(ctx.Out(), kProfileDescribeFormat, {profile});
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx) {
  return NewVerbCommand<DescribeOptions>({.use = "describe CERTIFICATE-PROFILE-ID",
                                          .aliases = {"desc"},
                                          .shortText = "Describe a Certificate Profile"},
                                         ExactArgs(1),
                                         [&ctx](DescribeOptions& opts, const Args& args) {
                                           opts.profileID = args[0];
                                           runDescribe(ctx, opts);
                                         });
}

}  // namespace keyvera::cli::command::certificate::profile
