#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

namespace keyvera::testsupport {

// A client context on the test's own streams.
struct StreamContext {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  cli::Context ctx{out, err, in};

  // What a stream took since the last take, which empties it.
  static std::string take(std::ostringstream& stream) {
    std::string text = stream.str();
    stream.str({});
    stream.clear();
    return text;
  }
};

struct CommandRun {
  bool ok = false;
  std::string out;    // the context's output stream
  std::string err;    // the context's error stream (group help)
  std::string error;  // the error text that would reach the root
};

// Runs one command line under a bare root named sigil that prints nothing itself and writes the
// framework's output to the context's output stream, as sigil's root does.
inline CommandRun runUnderRoot(StreamContext& io, std::unique_ptr<cmdline::Command> group,
                               const std::vector<std::string>& args) {
  cmdline::Command root("sigil");
  root.SilenceErrors = true;
  root.SilenceUsage = true;
  root.DisableFlagsInUseLine = true;
  root.SetOut(io.ctx.Out());
  root.SetErr(io.ctx.Out());
  root.AddCommand(std::move(group));
  // As sigil's start-up does: no " [flags]" in any use line.
  std::function<void(cmdline::Command&)> plain = [&plain](cmdline::Command& cmd) {
    for (cmdline::Command* child : cmd.Commands()) {
      plain(*child);
    }
    cmd.DisableFlagsInUseLine = true;
  };
  plain(root);
  const cmdline::Command::ExecuteResult result = root.ExecuteC(args);
  CommandRun run;
  run.out = StreamContext::take(io.out);
  run.err = StreamContext::take(io.err);
  run.ok = !result.error;
  run.error = base::errorText(result.error);
  return run;
}

}  // namespace keyvera::testsupport
