#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/scan/rl/rl.hpp"
#include "platform/process/process.hpp"

namespace keyvera::cli::command::scan::rl {

void runCommand(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                Output output) {
  // What sigil printed so far comes before the child's output.
  ctx.Out().flush();
  platform::process::Result result;
  try {
    result = platform::process::Run(program, args);
  } catch (const std::exception& e) {
    throw base::Error(base::sprintf("%s failed with %s", program, e.what()));
  }
  if (output == Output::kBoth) {
    ctx.Out() << result.out << std::flush;
  }
  ctx.Err() << result.err << std::flush;
  if (result.exitStatus != 0) {
    const std::string how = result.signaled ? base::sprintf("signal: %d", result.exitStatus - 128)
                                            : base::sprintf("exit status %d", result.exitStatus);
    throw base::Error(base::sprintf("%s failed with %s", program, how));
  }
}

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

}  // namespace keyvera::cli::command::scan::rl
