
/*
 * Runs a child process to its end, then passes on its captured output and turns a non-zero status
 * into an exception.
 */
#include <exception>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/scan/rl/rl.hpp"
#include "cli/command/scan/tools.hpp"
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
  // Output is passed on before the status is checked, so a failing child's messages are still
  // shown.
  if (output == Output::kBoth) {
    ctx.Out() << result.out << std::flush;
  }
  ctx.Err() << result.err << std::flush;
  if (result.exitStatus != 0) {
    // For a signalled child the status is 128 plus the signal number: 137 reads "signal: 9", while
    // a plain 2 reads "exit status 2".
    const std::string how = result.signaled ? base::sprintf("signal: %d", result.exitStatus - 128)
                                            : base::sprintf("exit status %d", result.exitStatus);
    throw base::Error(base::sprintf("%s failed with %s", program, how));
  }
}

}  // namespace keyvera::cli::command::scan::rl
