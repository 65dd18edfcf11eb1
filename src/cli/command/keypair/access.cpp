/*
 * Handles team and access settings for keypair commands. The two validators decide whether a team
 * ID applies, and `updateKeypairAccess` computes the new access and sends it to the service.
 */
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace types = api::types;

// Returns no value when teams are disabled for keypairs. When they are enabled, a non-empty team
// ID is required and its absence throws.
std::optional<std::string> validateAndGetTeamID(const Context& ctx, const cmdline::Command& cmd) {
  bool enabled = false;
  try {
    enabled = sigilutil::IsTeamsForKeypairsEnabled(ctx);
  } catch (...) {
    // The original exception is kept as the cause inside the new error.
    throw base::Error("failed to check if team is enabled for keypairs mapping",
                      std::current_exception());
  }
  if (!enabled) {
    return std::nullopt;
  }
  const std::string teamId = cmd.AllFlags().GetString(sigilutil::kTeamIdFlag);
  if (teamId.empty()) {
    throw base::Error(
        "team for keypairs is enabled so either supply a valid team-id or set restricted to false");
  }
  return teamId;
}

std::optional<std::string> validateForTeamSettings(const Context& ctx,
                                                   const cmdline::Command& cmd) {
  const cmdline::Flag* restricted = cmd.LookupFlag(sigilutil::kRestrictedFlag);
  // A command without the flag, a flag of another type or a value other than "true" skips the team
  // check, so no team ID is demanded.
  if (restricted == nullptr || restricted->Type() != "bool" ||
      restricted->ValueString() != "true") {
    return std::nullopt;
  }
  return validateAndGetTeamID(ctx, cmd);
}

void updateKeypairAccess(const cmdline::Command& cmd, const Context& ctx,
                         const std::string& keypairId, const std::vector<types::UserDetail>& users,
                         const std::vector<types::GroupDetail>& groups, bool explicit_) {
  const types::UpdateKeypairAccess access =
      sigilutil::ComputeUserAndGroupsForUpdateBasedOnOperation(cmd, ctx, keypairId, users,
                                                               explicit_, groups);
  // An implicit update that computes to limited access with no users or groups is not sent. An
  // explicit one is sent even then, as is an implicit one that is not limited.
  if (!explicit_ && access.Users.empty() && access.Groups.empty() && access.Limited) {
    return;
  }
  try {
    ctx.Client()->UpdateKeypairAccess(client::Context::Background(), keypairId, access);
  } catch (const std::exception& e) {
    // The failure is shown on the output and then rethrown, so the caller still sees it.
    ctx.Out() << base::sprintf("Update of Keypair Access Failed with error : %s", e.what());
    throw;
  }
}

}  // namespace keyvera::cli::command::keypair
