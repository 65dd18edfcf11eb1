#pragma once

#include <memory>
#include <string>

#include "cli/command/sigilutil/paging.hpp"
#include "cli/command/sigilutil/zone.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `release` group: release windows at the service, their approval and their comparisons.
namespace keyvera::cli::command::release {

// The paging refusals of the release and comparison lists.
inline const sigilutil::PagingMessages kPagingMessages{"page must be greater than 0",
                                                       "limit must be greater than 0"};

// `zone` is where release dates are read and shown.
std::unique_ptr<cmdline::Command> NewReleaseCommand(
    Context& ctx, std::shared_ptr<const sigilutil::Zone> zone = sigilutil::LocalZone());

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx,
                                                 std::shared_ptr<const sigilutil::Zone> zone);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx,
                                                     std::shared_ptr<const sigilutil::Zone> zone);
std::unique_ptr<cmdline::Command> newApproveCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newRejectCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newCloseCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newBaselineCommand(Context& ctx,
                                                     std::shared_ptr<const sigilutil::Zone> zone);

// Approves (`approve` set) or rejects a release: through its pending approval request when the
// release is OFFLINE and the account has teams for keypairs, otherwise directly.
void runDecision(Context& ctx, const std::string& releaseId, bool approve);

}  // namespace keyvera::cli::command::release
