/*
 * Creates a GPG keypair at the service, as a master key or as a subkey of an existing one, and
 * prints its ID. runGenerate checks the options, fills the request, sends it, then applies the
 * access options and writes the ID. The option checks, user ID parsing and expiry rules come
 * before the first call, so options they refuse throw with nothing created. The team and access
 * options are not fields of generateOpts; they are read from the command itself.
 */
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/gpg/formatter.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::gpg {

namespace {

namespace types = api::types;

constexpr const char* kUidsHelp =
    "GPG Master key UID(s) in \"name=<user_name>,comment=<comment>,email=<user_email_id>\" format";

struct generateOpts {
  std::string Alias;
  std::string KeyAlg;
  int KeySize = 3072;
  std::string Curve;
  std::string KeyStorage;
  std::vector<std::string> UIDs;
  std::string CanSign;
  std::string KeyStatus;
  std::string GPGKeyType;
  std::string MasterGPGKeypairID;
  std::string KeyType;
  std::string HSMPartitionID;
  std::string ExpireOn;
  std::string ExpiryType;

  void Bind(cmdline::FlagSet& flags) {
    flags.StringVar(&GPGKeyType, "gpg-key-type", "SUB", "GPG key type - MASTER|SUB");
    // An array option: a user ID's comment may hold commas.
    flags.StringArrayVar(&UIDs, "uids", {}, kUidsHelp);
    flags.StringVar(&MasterGPGKeypairID, "master-gpg-keypair-id", "", "master GPG Keypair ID");
    flags.StringVar(&CanSign, "can-sign", "YES", "can sign attribute");
    flags.StringVar(&KeyStorage, "key-storage", "DISK", "keypair storage - DISK|HSM");
    flags.StringVar(&KeyStatus, "key-status", "ONLINE", "keypair mode - ONLINE|OFFLINE");
    flags.StringVar(&KeyAlg, "key-alg", "RSA", "key algorithm - RSA|ECDSA|EdDSA");
    flags.IntVar(&KeySize, "key-size", 3072, "RSA key size in bits");
    flags.StringVar(&Curve, "curve", "P-256", "ECDSA curve name");
    flags.StringVar(&KeyType, "key-type", "PRODUCTION", "key type - PRODUCTION|TEST");
    flags.StringVar(
        &HSMPartitionID, "hsm-partition-id", "",
        "A custom HSM partition ID when the keypair is to be created on HSM (Optional)");
    flags.StringVar(&ExpireOn, "expire-on", "", kExpireOnHelp);
    flags.StringVar(&ExpiryType, "expiry-type", "", kExpiryTypeHelp);
  }
};

bool oneOf(const std::string& value, std::initializer_list<const char*> names) {
  // Only the value is converted, so the names must be passed in capitals: "EdDSA" is found as
  // "EDDSA".
  const std::string upper = base::toUpper(value);
  for (const char* name : names) {
    if (upper == name) {
      return true;
    }
  }
  return false;
}

void checkValue(const std::string& value, const char* option,
                std::initializer_list<const char*> names) {
  if (!oneOf(value, names)) {
    throw base::Error(base::sprintf("invalid value %q provided in %s", value, option));
  }
}

void validateOpts(const generateOpts& opts) {
  checkValue(opts.KeyAlg, "key-alg", {"RSA", "ECDSA", "EDDSA"});
  const std::string alg = base::toUpper(opts.KeyAlg);
  // Zero and negative sizes are refused for RSA alone, since the other algorithms send no size.
  if (alg == "RSA" && opts.KeySize < 1) {
    throw base::Error("provide a valid key-size for RSA key");
  }
  if (alg == "ECDSA" && base::trimSpace(opts.Curve).empty()) {
    throw base::Error("provide a valid curve for ECDSA key");
  }
  checkValue(opts.GPGKeyType, "gpg-key-type", {"SUB", "MASTER"});
  checkValue(opts.KeyStorage, "key-storage", {"DISK", "HSM"});
  checkValue(opts.KeyStatus, "key-status", {"ONLINE", "OFFLINE"});
  checkValue(opts.KeyType, "key-type", {"PRODUCTION", "TEST"});
  checkValue(opts.CanSign, "can-sign", {"YES", "NO"});
  const bool sub = base::toUpper(opts.GPGKeyType) == "SUB";
  // SUB is the default type, so a call that names no type must supply a master keypair ID.
  if (sub && base::trimSpace(opts.MasterGPGKeypairID).empty()) {
    throw base::Error("master-gpg-keypair-id is required for SUB GPG keypair generation");
  }
  if (sub && !opts.UIDs.empty()) {
    throw base::Error("uids can only be supplied with MASTER keypair generation");
  }
  // Together with the check above, this gives a MASTER at least one user ID and a SUB none.
  if (!sub && opts.UIDs.empty()) {
    throw base::Error(
        "atleast one or multiple UID(s) are required for MASTER GPG keypair generation");
  }
  if (opts.KeyStorage != "HSM" && !opts.HSMPartitionID.empty()) {
    throw base::Error("HSM Partition ID allowed only for HSM key-storage");
  }
}

void runGenerate(const cmdline::Command& cmd, Context& ctx, const base::Clock& now,
                 const generateOpts& opts) {
  validateOpts(opts);
  types::GenerateGPGKeypairRequest request;
  const std::string alg = base::toUpper(opts.KeyAlg);
  // After validateOpts the algorithm is RSA, ECDSA or EDDSA, so the else branch covers just the
  // two curve kinds. EdDSA ignores the curve option, whose default of P-256 would otherwise be
  // sent.
  if (alg == "RSA") {
    request.Properties = types::Any(types::RSAProperties{opts.KeySize});
  } else {
    // The service makes EdDSA keys on Ed25519 only.
    request.Properties = types::Any(types::ECProperties{alg == "EDDSA" ? "Ed25519" : opts.Curve});
  }
  request.Alias = opts.Alias;
  // These option texts go out as typed; the capitals above serve only for comparing.
  request.KeyAlg = opts.KeyAlg;
  request.KeyType = opts.KeyType;
  request.KeyStorage = opts.KeyStorage;
  request.Status = opts.KeyStatus;
  request.MasterKeypairID = opts.MasterGPGKeypairID;
  // Always sent: left out, the service's default would replace the user's NO.
  request.CanSign = base::toUpper(opts.CanSign) != "NO";
  request.TeamID = cmd.AllFlags().GetString(sigilutil::kTeamIdFlag);
  request.LimitAccess = cmd.AllFlags().GetBool(sigilutil::kRestrictedFlag);
  request.HSMPartitionID = opts.HSMPartitionID;
  // The list is empty for a subkey, as validateOpts has made sure.
  request.UIDs = parseAndGetUids(opts.UIDs);
  GPGExpiry expiry =
      validateAndSetExpiryTypeForGPG(opts.KeyType, opts.ExpiryType, opts.ExpireOn, now);
  request.ExpiryType = std::move(expiry.ExpiryType);
  request.ExpireOn = expiry.ExpireOn;

  const types::Identity created =
      ctx.Client()->GenerateGPGKeypair(client::Context::Background(), request);
  // Setting access needs the ID just created, hence a second call. If it throws, the keypair
  // already exists but its ID is not printed.
  updateAccessToGpgKeypair(cmd, ctx, created.ID, {}, false, {});
  writeID(ctx.Out(), created.ID);
}

}  // namespace

// The handler takes its own copy of the clock, because the parameter may be gone by the time the
// command runs. The context is held by reference and must outlive the command.
std::unique_ptr<cmdline::Command> newGenerateCommand(Context& ctx, const base::Clock& now) {
  auto cmd = NewVerbCommand<generateOpts>(
      {.use = "generate",
       .aliases = {"gen"},
       .shortText = "Generate GPG MASTER|SUB keypair",
       .example = "sigil gpg keypair generate ALIAS"},
      ExactArgs(1), [&ctx, now](cmdline::Command& self, generateOpts& opts, const Args& args) {
        opts.Alias = args[0];
        runGenerate(self, ctx, now, opts);
      });
  // runGenerate looks these options up on the command, so they must be registered before it runs.
  sigilutil::AddUserAndGrpFlags(*cmd, false);
  return cmd;
}

}  // namespace keyvera::cli::command::gpg
