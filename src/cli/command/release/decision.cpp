/*
 * Approves or rejects one release. The release is fetched first because its type, together with
 * the account's team setting, decides whether the decision goes to a pending approval request or
 * straight to the release. The confirmation is written only after the chosen client call has
 * returned.
 */
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "cli/command/release/release.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::release {

namespace types = api::types;

void runDecision(Context& ctx, const std::string& releaseId, bool approve) {
  const client::Context background = client::Context::Background();
  const bool teamEnabled = sigilutil::IsTeamsForKeypairsEnabled(ctx);
  types::ReleaseResponse release;
  try {
    release = ctx.Client()->GetRelease(background, releaseId);
  } catch (const std::exception& error) {
    throw base::Error(base::sprintf("could not fetch release: %s", error.what()));
  }
  if (release.Type == "OFFLINE" && teamEnabled) {
    // Offline releases of team accounts pass through the multi-person approval: the decision goes
    // to the release's pending request.
    types::ListQueryOption option;
    option.Limit = 10;
    option.Offset = 0;
    // Without the resource filter, the first item below could belong to another release.
    option.FilterArgs = {
        {"status", "PENDING"}, {"not_expired", "true"}, {"resource_id", releaseId}};
    const types::ListApprovalsResponse pending =
        ctx.Client()->ListApprovalRequests(background, option);
    if (pending.Items.empty()) {
      throw base::Error("no approval requests pending for the release");
    }
    // Only the first pending request is decided. Its approval type and team ID are copied into the
    // decision, while the resource ID is the one the user gave.
    const types::ApprovalResponse& request = pending.Items.front();
    types::ApprovalDecisionRequest decision;
    decision.ResourceID = releaseId;
    decision.ApprovalType = request.TypeOfApproval;
    decision.ApprovalStatusType = approve ? "APPROVED" : "REJECTED";
    decision.TeamID = request.ApprovalSpecificData.TeamID;
    ctx.Client()->SubmitApprovalAction(background, request.ID, decision);
  } else if (approve) {
    ctx.Client()->ApproveRelease(background, releaseId);
  } else {
    ctx.Client()->RejectRelease(background, releaseId);
  }
  ctx.Out() << (approve ? "Release is approved" : "Release is rejected");
}

}  // namespace keyvera::cli::command::release
