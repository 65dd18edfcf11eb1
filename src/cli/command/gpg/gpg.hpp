#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/types/types.hpp"
#include "base/time.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `gpg` group: GPG keypairs at the service (master keys and subkeys) and their key ring.
namespace keyvera::cli::command::gpg {

inline constexpr const char* kExpireOnHelp =
    "Provide the expiry date for the GPG keypair in the format: DD-MONTH-YYYY(e.g., 10-May-2024). "
    "The keypair will expire at midnight (UTC) on the date selected. Requires: --expiry-type "
    "ON_SPECIFIC_DATE";
inline constexpr const char* kExpiryTypeHelp =
    "Provide one of the following expiry types for production keypairs only: - NO_EXPIRY | "
    "ON_SPECIFIC_DATE";

// `now` is the clock expiry dates are checked against.
std::unique_ptr<cmdline::Command> NewGPGCommand(Context& ctx,
                                                base::Clock now = base::systemClock());

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newGenerateCommand(Context& ctx, const base::Clock& now);
std::unique_ptr<cmdline::Command> newUpdateCommand(Context& ctx, const base::Clock& now);
std::unique_ptr<cmdline::Command> newUpdateAccessCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newUpdateUidsCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newSuspendCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newUnsuspendCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDeleteCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newKeyringCommand(Context& ctx);

// Writes `question` and " [y/n]" once, then reads lines until one is "y" or "n" (trimmed, any
// case), answering anything else with "Please enter Y or N". Throws "EOF" when the input ends
// before such a line.
bool askConfirmation(std::istream& in, std::ostream& out, const std::string& question);

// The user IDs of the `uids` options, in order; throws for the first one that does not read.
std::vector<api::types::UserID> parseAndGetUids(const std::vector<std::string>& uids);
// name=..,comment=..,email=.. in any order; the third part keeps further commas.
api::types::UserID parseStringUID(const std::string& uid);

// `current` without the entries of `remove` (matched by email, comment and name), printing one
// line per entry of `remove` on `out`. What remains keeps its order.
std::vector<api::types::UserID> removeUids(std::ostream& out,
                                           const std::vector<api::types::UserID>& current,
                                           const std::vector<api::types::UserID>& remove);

// The expiry members of a GPG keypair request, checked: TEST keys (only when `keyType` is given)
// take no expiry type, and a date goes only with ON_SPECIFIC_DATE.
struct GPGExpiry {
  std::string ExpiryType;
  std::optional<api::types::TimeStamp> ExpireOn;
};
GPGExpiry validateAndSetExpiryTypeForGPG(const std::optional<std::string>& keyType,
                                         const std::string& expiryType, const std::string& expireOn,
                                         const base::Clock& now);

// Sets the keypair's access from the access options of `cmd`. After generation (`updateMode`
// false) nothing is sent when the options leave the service's default access as it is. A failed
// update is reported on standard output, without a line end, and thrown.
std::optional<api::types::Identity> updateAccessToGpgKeypair(
    const cmdline::Command& cmd, const Context& ctx, const std::string& keypairId,
    const std::vector<api::types::UserDetail>& users, bool updateMode,
    const std::vector<api::types::GroupDetail>& groups);

// The detail record, logged; a failure is logged and thrown.
api::types::GPGKeypairDetail gpgDetail(const Context& ctx, const std::string& keypairId);

}  // namespace keyvera::cli::command::gpg
