#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/types/types.hpp"
#include "base/time.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `keypair` group: keypairs at the service, their creation, certificates, access and upkeep.
namespace keyvera::cli::command::keypair {

// `now` is the clock the expiry dates are checked against.
std::unique_ptr<cmdline::Command> NewKeypairCommand(Context& ctx,
                                                    base::Clock now = base::systemClock());

std::unique_ptr<cmdline::Command> newGenerateCommand(Context& ctx, const base::Clock& now);
std::unique_ptr<cmdline::Command> newGenerateCertCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newSuspendCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newUnsuspendCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newImportCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newUpdateCommand(Context& ctx, const base::Clock& now);
std::unique_ptr<cmdline::Command> newUpdateAccessCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newRefreshCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newRotateCommand(Context& ctx);

// The certificate-binding options: shared by the generate sub-commands, and owned by
// `generate-cert` on its own.
struct generateCertOpts {
  bool DefaultCert = true;
  std::string CertProfileID;
  std::string CertAlias;
  std::map<std::string, std::string> CustomFields;
  bool GenerateCert = false;
  std::string AutoRenew;

  // Binds every option but `generate-cert`, which only the generate group has.
  void Bind(cmdline::FlagSet& flags);
};

// The expiry types a production keypair may have.
inline constexpr const char* kExpiryTypes[] = {"NO_EXPIRY", "ON_CERTIFICATE_EXPIRY",
                                               "ON_SPECIFIC_DATE"};

// The expiry options checked against each other (type known, date only with ON_SPECIFIC_DATE).
void validateExpiryOptions(const std::string& expiryType, const std::string& expireOn);

// Checks the expiry options against the key type and fills the request's expiry members.
void validateAndSetExpiryType(const std::string& keyType, const std::string& expiryType,
                              const std::string& expireOn, const base::Clock& now,
                              api::types::GenerateKeypairRequest& request);

// The certificate request the options ask for; none when they do not ask for one.
std::optional<api::types::GenerateCertificateRequest> generateCertificateBindings(
    const generateCertOpts& opts, const std::string& keypairAlias);

// The team id to send with a keypair change; none when teams are off for keypairs.
std::optional<std::string> validateAndGetTeamID(const Context& ctx, const cmdline::Command& cmd);

// The team check of the generate sub-commands: only a restricted keypair is bound to a team.
std::optional<std::string> validateForTeamSettings(const Context& ctx, const cmdline::Command& cmd);

// Sets the keypair's access from the access options of `cmd`. After generation (`explicit_`
// false) nothing is sent when the options leave the service's default access as it is. A failed
// update is reported on standard output, without a line end, and thrown.
void updateKeypairAccess(const cmdline::Command& cmd, const Context& ctx,
                         const std::string& keypairId,
                         const std::vector<api::types::UserDetail>& users,
                         const std::vector<api::types::GroupDetail>& groups, bool explicit_);

}  // namespace keyvera::cli::command::keypair
