/*
 * Fetches one keypair profile by its ID and prints it in the raw layout. The command handler
 * copies the argument into the options and calls runDescribe, which shows progress, fetches, and
 * then either rethrows the failure or hands the profile to the formatter shared with the listing.
 */
#include <exception>
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/profile/formatter.hpp"
#include "cli/command/keypair/profile/profile.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair::profile {

namespace {

struct DescribeOptions {
  std::string profileId;
};

void runDescribe(Context& ctx, const DescribeOptions& opts) {
  ctx.Out() << "Fetching..." << std::flush;
  api::types::KeypairProfile profile;
  std::exception_ptr failure;
  try {
    profile = ctx.Client()->GetKeypairProfileByID(client::Context::Background(), opts.profileId);
  } catch (...) {
    // Held instead of passed straight on, so that the carriage return below is written on success
    // and failure alike.
    failure = std::current_exception();
  }
  ctx.Out() << "\r" << std::flush;
  if (failure) {
    std::rethrow_exception(failure);
  }
  // The raw format opens with a newline, so the report starts below the progress text, not over
  // it.
  keypairProfileFormatter(ctx.Out(), keypairProfileFormat("raw"), {profile});
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx) {
  return NewVerbCommand<DescribeOptions>(
      {.use = "describe KEYPAIR-PROFILE-ID",
       .aliases = {"desc", "d"},
       .shortText = "Get Keypair Profile details for a given ID",
       .example = "sigil keypair profiles desc 6109c7ab-c47f-4a3e-a6ea-57203016d725"},
      ExactArgs(1), [&ctx](DescribeOptions& opts, const Args& args) {
        opts.profileId = args[0];
        runDescribe(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair::profile
