#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "base/time.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// Helpers that several command groups share: keypair lookup by alias, the access options of
// keypairs and the access update they describe, the account's team setting for keypairs, and
// small text helpers. They print nothing but log records.
namespace keyvera::cli::command::sigilutil {

// Names of the access options that AddUserAndGrpFlags registers.
inline constexpr std::string_view kOperationFlag = "operation";
inline constexpr std::string_view kUsersFlag = "users";
inline constexpr std::string_view kGroupsFlag = "groups";
inline constexpr std::string_view kTeamIdFlag = "team-id";
inline constexpr std::string_view kRestrictedFlag = "restricted";

// The account setting that turns teams on for keypairs; its value is a boolean word.
inline constexpr std::string_view kTeamKeypairSettingKey = "cvhub.qvk.team.keypair.enabled";

// The keypair whose alias equals `alias` exactly (byte for byte). The service filters by alias
// loosely, so its answer may hold other keypairs as well. Throws the service's error unchanged,
// or "No keypair found for the given keypair alias".
api::types::Keypair GetKeypairForGivenAlias(const Context& ctx, const std::string& alias);

// `text` without the shell characters | ` $ > < # ! ' and &; nothing else is changed.
std::string SanitizeStr(std::string_view text);

// Registers the access options on `cmd` as persistent options, so that sub-commands inherit
// them; `operation` only when `withOperation` is set.
void AddUserAndGrpFlags(cmdline::Command& cmd, bool withOperation);

// The access update described by the access options of `cmd` (own or inherited) applied to the
// current access of a keypair. The operation is "overwrite" unless `hasOperation`, in which case
// it is the `operation` option (in any letter case): "overwrite", "add" or "remove". Throws
// "Modify Operation not supported" for any other operation.
api::types::UpdateKeypairAccess ComputeUserAndGroupsForUpdateBasedOnOperation(
    const cmdline::Command& cmd, const Context& ctx, const std::string& keypairId,
    const std::vector<api::types::UserDetail>& currentUsers, bool hasOperation,
    const std::vector<api::types::GroupDetail>& currentGroups);

// Whether the account has teams turned on for keypairs: the account's own setting, else the
// service's default, else false. Throws the service's error unchanged, or "could not parse
// account settings cvhub.qvk.team.keypair.enabled as boolean" when a value is not a boolean word.
bool IsTeamsForKeypairsEnabled(const Context& ctx);

// `expireOn` (day-FullMonthName-year) as 23:59 UTC of that day; refused when it does not read or
// lies before the current UTC date of `now`.
api::types::TimeStamp ParseExpireOn(const std::string& expireOn, const base::Clock& now);

// An instant as the listings show it, in the local zone: Fri, May 10, 2024 11:59 PM.
std::string FormatLocalMinute(const api::types::TimeStamp& instant);

// Whether a list holds an element equal to `text` exactly. A generic JSON list may hold other
// kinds of values; those never match.
struct ContainsStrFn {
  bool operator()(const std::vector<std::string>& list, std::string_view text) const {
    return std::find(list.begin(), list.end(), text) != list.end();
  }
  bool operator()(const nlohmann::json& list, std::string_view text) const {
    if (!list.is_array()) {
      return false;
    }
    return std::any_of(list.begin(), list.end(), [text](const nlohmann::json& item) {
      return item.is_string() && item.get_ref<const std::string&>() == text;
    });
  }
};
inline constexpr ContainsStrFn ContainsStr{};

}  // namespace keyvera::cli::command::sigilutil
