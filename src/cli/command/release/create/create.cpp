/*
 * Builds the `release create` command group and binds the options of its four sub-commands. The
 * group itself owns the team ID option, which the sub-commands inherit, while every other option
 * is bound per sub-command by one shared function that looks at the kind. Options that are not
 * bound keep the defaults of createReleaseFlags, and the run step later overwrites the values that
 * a kind fixes.
 */
#include "cli/command/release/create/create.hpp"

namespace keyvera::cli::command::release::create {

std::unique_ptr<cmdline::Command> NewCreateCommand(Context& ctx,
                                                   std::shared_ptr<const sigilutil::Zone> zone) {
  auto cmd = NewGroupCommand(ctx,
                             {.use = "create",
                              .aliases = {"new", "add"},
                              .shortText = "Create an offline,online, or test release."},
                             newOfflineCommand(ctx, zone), newOnlineCommand(ctx, zone),
                             newTestCommand(ctx, zone), newScanCommand(ctx, zone));
  // The flag writes into this string while the command line is parsed, so the command itself keeps
  // the string alive. The run step does not see this reference; it looks the flag up by the name
  // `team-id`, so the two spellings must agree.
  std::string& teamId = cmd->Keep(std::make_unique<std::string>());
  cmd->PersistentFlags().StringVarP(&teamId, "team-id", "t", "",
                                    "Assign the release to a group by specifying the team ID");
  return cmd;
}

void createReleaseFlags::bind(cmdline::FlagSet& flags, Kind kind) {
  const bool scan = kind == Kind::kScan;
  // Online and test releases get no status option because runCreateRelease sets them to APPROVED.
  if (kind == Kind::kOffline || scan) {
    flags.StringVarP(&status, "status", "s", "pending",
                     "Status of the Release. - pending|approved");
  }
  flags.StringVarP(&releaseVersion, "version", "v", "", "Release version.");
  // A scan release signs nothing, so the signing options are left out here and in the second block
  // below. Two blocks are used so that `note` is bound between them for all kinds.
  if (!scan) {
    flags.StringVarP(&maxSignatures, "maxsignatures", "m", "",
                     "Maximum signatures allowed for the release.");
    // Bound as text and not as a switch, so a value must follow it; validateInput accepts true or
    // false in any letter case.
    flags.StringVarP(&keypairWithoutCertificates, "keypairswithoutcerts", "c", "false",
                     "Is the release for keypairs without certificates(set to false for GPG "
                     "keypairs). - true|false");
  }
  flags.StringVar(&note, "note", "", "Note.");
  if (!scan) {
    flags.StringVarP(&baselineReleaseID, "baseline-release-id", "b", "",
                     "The release ID to be used as a baseline.");
    flags.StringVar(&purpose, "purpose", "SIGN",
                    "Define the purpose of the release. - SIGN|SCAN_SIGN");
    flags.BoolVar(&blockSigning, "block-signing", false,
                  "Block signing for the release when a scan fails. Only valid for SCAN_SIGN "
                  "purpose releases. - true|false");
    flags.StringVarP(&softwareProjectCode, "project", "p", "",
                     "Provide the alias of the Keyvera project you want this release to be "
                     "associated with. This association is not allowed for releases with purposes "
                     "SCAN or SCAN_SIGN.");
    flags.StringVar(&keypairType, "keypair-type", "STANDARD",
                    "Provide the keypair type for the release. - STANDARD|GPG");
    flags.StringVarP(&releaseGroupsFlagString, "release-groups", "g", "",
                     "Assign the release to a list of groups by specifying comma separated Group "
                     "IDs(not supported for GPG keypairs).");
    flags.StringVarP(&releaseUsersFlagString, "release-users", "u", "",
                     "Assign the release to a list of users by specifying comma separated User "
                     "IDs.");
  }
  flags.StringVar(&scanGroupsFlagString, "scan-groups", "",
                  "Assign the scan to a list of groups by specifying comma separated Group IDs.");
  flags.StringVar(&scanUsersFlagString, "scan-users", "",
                  "Assign the scan to a list of users by specifying comma separated User IDs.");
}

}  // namespace keyvera::cli::command::release::create
