#include "cli/command/scan/tools.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"

namespace keyvera::cli::command::scan {

std::string findExecutable(const std::string& option, const std::string& name) {
  const std::string path(base::trimSpace(option));
  if (!path.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      throw base::Error(base::sprintf("stat %s: %s", path, std::strerror(errno)));
    }
    return path;
  }
  const std::optional<std::string> found = platform::process::LookPath(name);
  if (!found) {
    throw base::Error(base::sprintf("could not find %s in PATH", name));
  }
  return *found;
}

std::string failedWith(const std::string& program, const platform::process::Result& result) {
  const std::string how = result.signaled ? base::sprintf("signal: %d", result.exitStatus - 128)
                                          : base::sprintf("exit status %d", result.exitStatus);
  return base::sprintf("%s failed with %s", program, how);
}

std::string newUUID() {
  // The kernel's random source directly: the default store path is made for every command tree,
  // so this must start neither a cryptographic library nor std::random_device, whose processor
  // probes are slow under virtualisation.
  unsigned char b[16];
  for (std::size_t got = 0; got < sizeof b;) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw base::Error(base::sprintf("getrandom: %s", std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = base::hexEncode(std::string_view(reinterpret_cast<const char*>(b), 16));
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

ScanProject fetchScanProject(Context& ctx, const client::Context& bg, const std::string& alias) {
  ScanProject project;
  try {
    project.record = ctx.Client()->GetSoftwareProject(bg, alias);
  } catch (...) {
    throw base::Error("failed to fetch project details from cloud", std::current_exception());
  }
  const api::types::SoftwareProject& record = project.record;
  if (record.Team && !record.Team->ID.empty()) {
    project.teamId = record.Team->ID;
    std::vector<api::types::TeamResource> resources;
    try {
      resources = ctx.Client()->GetSoftwareProjectFromTeam(bg, project.teamId);
    } catch (...) {
      throw base::Error("failed to fetch project details using team id from cloud",
                        std::current_exception());
    }
    bool member = false;
    for (const api::types::TeamResource& resource : resources) {
      member = member || (!resource.ID.empty() && !record.ID.empty() && resource.ID == record.ID);
    }
    if (!member) {
      throw base::Error(
          "the project referenced in this scan command is restricted to a team that you are not "
          "part of, Provide an alternative project or request to be added to the team");
    }
  }
  return project;
}

}  // namespace keyvera::cli::command::scan
