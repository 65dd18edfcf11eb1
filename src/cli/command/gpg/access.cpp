/*
 * Sends a GPG keypair's access settings to the service and fetches its detail record, each through
 * one client call. Both functions catch a failure only to report it, one on the command's output
 * and the other in the log, and then rethrow it.
 */
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "api/types/codec.hpp"
#include "base/sprintf.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::command::gpg {

namespace types = api::types;

std::optional<types::Identity> updateAccessToGpgKeypair(
    const cmdline::Command& cmd, const Context& ctx, const std::string& keypairId,
    const std::vector<types::UserDetail>& users, bool updateMode,
    const std::vector<types::GroupDetail>& groups) {
  const types::UpdateKeypairAccess access =
      sigilutil::ComputeUserAndGroupsForUpdateBasedOnOperation(cmd, ctx, keypairId, users,
                                                               updateMode, groups);
  // In update mode the request goes out even with both lists empty. An empty result means that no
  // call was made, not that one failed.
  if (!updateMode && access.Users.empty() && access.Groups.empty() && access.Limited) {
    return std::nullopt;
  }
  try {
    return ctx.Client()->UpdateGpgKeypairAccess(client::Context::Background(), keypairId, access);
  } catch (const std::exception& e) {
    ctx.Out() << base::sprintf("Update of Keypair Access Failed with error : %s", e.what());
    // A bare throw keeps the exception's own type, which `throw e` would cut down to
    // std::exception.
    throw;
  }
}

types::GPGKeypairDetail gpgDetail(const Context& ctx, const std::string& keypairId) {
  try {
    types::GPGKeypairDetail detail =
        ctx.Client()->GetGpgKeypairDetail(client::Context::Background(), keypairId);
    pkg::logger::Debugf("Gpg keypair detail : %s", types::marshal(detail));
    return detail;
  } catch (const std::exception& e) {
    pkg::logger::Errorf("error in gpg detail call: %s", e.what());
    throw;
  }
}

}  // namespace keyvera::cli::command::gpg
