#pragma once

#include <string>

#include "api/types/scans.hpp"
#include "cli/context.hpp"
#include "client/context.hpp"
#include "platform/process/process.hpp"

// What the scanner commands share: finding the outside tool, and naming their temporary paths.
namespace keyvera::cli::command::scan {

// The program named by an option (which must exist; the status query's error otherwise), else
// `name` along PATH ("could not find %s in PATH").
std::string findExecutable(const std::string& option, const std::string& name);

// "%s failed with %s": the program and how its run ended ("exit status 3", "signal: 9").
std::string failedWith(const std::string& program, const platform::process::Result& result);

// The software project a scan is filed under, and the team it is restricted to (empty when none).
struct ScanProject {
  api::types::SoftwareProject record;
  std::string teamId;
};

// Fetches the project by alias and, when it is restricted to a team, checks that the user's teams
// hold it; every failure reads as the scanner commands word it.
ScanProject fetchScanProject(Context& ctx, const client::Context& bg, const std::string& alias);

// A new random UUID in its 36-character lower-case form.
std::string newUUID();

}  // namespace keyvera::cli::command::scan
