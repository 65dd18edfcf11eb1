/*
 * Builds the `generate` group and holds the steps its algorithm and profile sub-commands have in
 * common. The group binds its shared options to one record that lives as long as the command, and
 * the sub-commands read that record when they run, after parsing. A sub-command's mapping function
 * checks its options and builds a request; generateKeypair then sends it, applies access and
 * prints the new ID. The checks throw base::Error, so a refused option ends the run before a
 * keypair is created.
 */
#include "cli/command/keypair/generate.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace types = api::types;

namespace {

// A text option that nothing reads: the value a hidden shadow takes.
struct IgnoredText {
  std::string text;
};
// IgnoredText has to be the first base: bases are constructed in order, so `text` exists when
// StringValue is given its address. A plain member would be constructed only after StringValue.
class IgnoredTextValue : private IgnoredText, public cmdline::StringValue {
 public:
  IgnoredTextValue() : cmdline::StringValue(&text) {}
};

}  // namespace

void hideInherited(cmdline::Command& cmd, const std::string& name) {
  cmdline::Flag& flag = cmd.Flags().VarP(std::make_unique<IgnoredTextValue>(), name, "", "");
  flag.Hidden = true;
}

void checkKeypairAlias(const std::string& alias) {
  if (base::trimSpace(alias).empty()) {
    throw base::Error("supply a valid value for keypair alias");
  }
}

void checkKeyType(const std::string& keyType) {
  if (keyType != "PRODUCTION" && keyType != "TEST") {
    throw base::Error("only PRODUCTION|TEST allowed for key-type");
  }
}

void checkKeyPlacement(const std::string& keyType, const std::string& keyStorage,
                       const std::string& hsmPartitionId) {
  checkKeyType(keyType);
  if (keyStorage != "DISK" && keyStorage != "HSM") {
    throw base::Error("only HSM|DISK allowed for key-storage");
  }
  // DISK with partition `p1` throws here; HSM with TEST and `p1` passes here and throws at the
  // next check.
  if (!hsmPartitionId.empty() && keyStorage != "HSM") {
    throw base::Error("HSM Partition ID allowed only for HSM key-storage");
  }
  if (keyStorage == "HSM" && keyType == "TEST") {
    throw base::Error("TEST keypair can not be generated on HSM, only DISK is allowed");
  }
}

void bindCertificate(types::GenerateKeypairRequest& request, const generateCertOpts& cert,
                     const std::string& keypairAlias) {
  // When the options ask for no certificate, both certificate members of the request keep their
  // defaults.
  if (auto binding = generateCertificateBindings(cert, keypairAlias)) {
    request.GenerateCert = true;
    request.GenerateCertificateRequest = std::move(binding);
  }
}

void generateKeypair(cmdline::Command& cmd, Context& ctx, types::GenerateKeypairRequest request,
                     bool teamCheck) {
  if (teamCheck) {
    if (std::optional<std::string> teamId = validateForTeamSettings(ctx, cmd)) {
      request.TeamId = std::move(*teamId);
    }
  }
  const types::Keypair created =
      ctx.Client()->GenerateKeypairV2(client::Context::Background(), request);
  // Access can only be set after creation, since it needs the ID, users and groups the service
  // returned. If creation itself throws, this is not reached and no ID is printed.
  try {
    updateKeypairAccess(cmd, ctx, created.ID, created.Users, created.Groups, false);
  } catch (const std::exception&) {
    // The keypair exists whatever its access became; the failure is already on standard output,
    // and the ID follows on the same line.
  }
  ctx.Out() << created.ID << '\n';
}

std::unique_ptr<cmdline::Command> newGenerateCommand(Context& ctx, const base::Clock& now) {
  auto cmd = NewGroupCommand(
      ctx, {.use = "generate", .aliases = {"gen"}, .shortText = "Generate a keypair"});
  // The command keeps the record because the flags hold pointers to its fields and the
  // sub-commands a reference to it; a local record would dangle once this function returns.
  generateGroupOpts& opts = cmd->Keep(std::make_unique<generateGroupOpts>());
  cmdline::FlagSet& flags = cmd->PersistentFlags();
  flags.StringVar(&opts.ExpiryType, "expiry-type", "",
                  "Provide one of the following expiry types for production keypairs only: - "
                  "NO_EXPIRY | ON_CERTIFICATE_EXPIRY | ON_SPECIFIC_DATE");
  flags.StringVar(&opts.ExpireOn, "expire-on", "",
                  "Provide the expiry date for the keypair in the format: DD-MONTH-YYYY(e.g., "
                  "10-May-2024). The keypair will expire at midnight (UTC) on the date selected. "
                  "Requires: --expiry-type ON_SPECIFIC_DATE");
  flags.StringVar(&opts.HSMPartitionID, "hsm-partition-id", "",
                  "A custom HSM partition ID when the keypair is to be created on HSM (Optional)");
  sigilutil::AddUserAndGrpFlags(*cmd, false);
  opts.Cert.Bind(flags);
  flags.BoolVar(&opts.Cert.GenerateCert, "generate-cert", false,
                "Generate a certificate (default false)");

  // `deps` dies with this function, so a sub-command must copy it or bind to what its references
  // name, not keep a reference to `deps` itself.
  const generateDeps deps{ctx, opts, now};
  cmd->AddCommand(newGenerateProfileCommand(deps), newGenerateRsaCommand(deps),
                  newGenerateEcdsaCommand(deps), newGenerateEddsaCommand(deps),
                  newGenerateMLDSACommand(deps), newGenerateSLHDSACommand(deps));
  return cmd;
}

}  // namespace keyvera::cli::command::keypair
