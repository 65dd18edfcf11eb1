#pragma once

#include <string>

#include "platform/process/process.hpp"

// What the scanner commands share: finding the outside tool, and naming their temporary paths.
namespace keyvera::cli::command::scan {

// The program named by an option (which must exist; the status query's error otherwise), else
// `name` along PATH ("could not find %s in PATH").
std::string findExecutable(const std::string& option, const std::string& name);

// "%s failed with %s": the program and how its run ended ("exit status 3", "signal: 9").
std::string failedWith(const std::string& program, const platform::process::Result& result);

// A new random UUID in its 36-character lower-case form.
std::string newUUID();

}  // namespace keyvera::cli::command::scan
