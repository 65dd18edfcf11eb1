#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/types/types.hpp"
#include "base/time.hpp"
#include "cli/args.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sigilutil/zone.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// `release create`: new release windows of the four types.
namespace keyvera::cli::command::release::create {

std::unique_ptr<cmdline::Command> NewCreateCommand(Context& ctx,
                                                   std::shared_ptr<const sigilutil::Zone> zone);

std::unique_ptr<cmdline::Command> newOfflineCommand(Context& ctx,
                                                    std::shared_ptr<const sigilutil::Zone> zone);
std::unique_ptr<cmdline::Command> newOnlineCommand(Context& ctx,
                                                   std::shared_ptr<const sigilutil::Zone> zone);
std::unique_ptr<cmdline::Command> newTestCommand(Context& ctx,
                                                 std::shared_ptr<const sigilutil::Zone> zone);
std::unique_ptr<cmdline::Command> newScanCommand(Context& ctx,
                                                 std::shared_ptr<const sigilutil::Zone> zone);

// Which create sub-command: it decides the fixed values and the options offered.
enum class Kind { kOffline, kOnline, kTest, kScan };

// The options of one create sub-command, the values it fixes, and what the run step derives.
struct createReleaseFlags {
  std::string status = "pending";
  std::string releaseType;
  std::string releaseVersion;
  std::string maxSignatures;
  std::string note;
  std::string keypairWithoutCertificates = "false";
  bool boolKeypairWithoutCertificates = false;
  std::string baselineReleaseID;
  bool teamEnabled = false;
  std::string TeamID;
  std::string purpose = "SIGN";
  std::string releaseUsersFlagString;
  std::string releaseGroupsFlagString;
  std::string scanUsersFlagString;
  std::string scanGroupsFlagString;
  std::vector<std::string> releaseUsers;
  std::vector<std::string> releaseGroups;
  std::vector<std::string> scanUsers;
  std::vector<std::string> scanGroups;
  bool blockSigning = false;
  std::string softwareProjectCode;
  std::string keypairType = "STANDARD";

  // Binds the options that the sub-command of `kind` offers.
  void bind(cmdline::FlagSet& flags, Kind kind);
};

template <Kind K>
struct kindFlags : createReleaseFlags {
  void Bind(cmdline::FlagSet& flags) { bind(flags, K); }
};

// What validation reads from the arguments.
struct parsedData {
  std::string name;
  std::chrono::sys_seconds startDate;
  std::chrono::sys_seconds endDate;
  std::vector<std::string> keypairIDs;
};

// Creates the release that the arguments and options describe, after the account's team setting
// (the only call before validation); files its approval request when it needs one.
api::types::ReleaseResponse runCreateRelease(const cmdline::Command& cmd, const Context& ctx,
                                             const sigilutil::Zone& zone, const Args& args,
                                             createReleaseFlags& flags, Kind kind);

// Checks the arguments and options in a fixed order; the first failed check is thrown.
parsedData validateInput(const Args& args, createReleaseFlags& flags, const sigilutil::Zone& zone);

// The creation request for the validated input.
api::types::ReleaseRequest setupRequest(const parsedData& data, const createReleaseFlags& flags);

// Files the multi-person approval request of a new offline release.
void fireMultiPersonApprovalRequest(const Context& ctx, const api::types::ReleaseResponse& release);

// A create sub-command: on success the new release's ID on standard output, no line end.
template <Kind K>
std::unique_ptr<cmdline::Command> newCreateVerb(Context& ctx,
                                                std::shared_ptr<const sigilutil::Zone> zone,
                                                Description text, int argCount) {
  return NewVerbCommand<kindFlags<K>>(
      std::move(text), ExactArgs(argCount),
      [&ctx, zone = std::move(zone)](cmdline::Command& cmd, kindFlags<K>& flags, const Args& args) {
        const api::types::ReleaseResponse created =
            runCreateRelease(cmd, ctx, *zone, args, flags, K);
        ctx.Out() << created.ID;
      });
}

}  // namespace keyvera::cli::command::release::create
