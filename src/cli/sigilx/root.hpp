#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/context.hpp"
#include "cli/setup/environment.hpp"
#include "cli/setup/setup.hpp"
#include "cmdline/command.hpp"
#include "platform/console/console.hpp"

// sigil's start-up: the root command, its hooks and the exit status.
namespace keyvera::cli::sigilx {

// The program's version, set by the build; also sent in the User-Agent.
extern const char* const version;

// sigil as the shared set-up knows it: "Keyvera-CLI/<version> (windows; amd64)", "sigil.log".
setup::Program program();

// The root command with its settings and hooks; the hooks capture the context, the environment
// and the program's first command-line word.
std::unique_ptr<cmdline::Command> NewRootCommand(Context& ctx, setup::Environment env,
                                                 std::string executable);

// Adds the persistent option `account-id` to the commands that take it, wherever they stand.
void addPersistentFlagsToCmd(cmdline::Command& cmd);

// Children first (sorted by name), then the command itself.
void visitAll(cmdline::Command& cmd, const std::function<void(cmdline::Command&)>& action);

// The root's argument check: no positional argument.
void noArgs(cmdline::Command& cmd, const Args& args);

// Completes the tree (account-id options, no " [flags]" in its use lines), runs the command line
// (the words after the program name), flushes the context's output, prints an error once on the
// context's error stream, and returns the exit status. Output that could not be written is an
// error.
int Run(Context& ctx, cmdline::Command& root, const std::vector<std::string>& args);

// The program on the context's streams: the start-from-desktop check, the root with sigil's
// command groups, Run.
int Main(Context& ctx, const std::vector<std::string>& argv,
         const platform::console::Console& console, setup::Environment env);

}  // namespace keyvera::cli::sigilx
