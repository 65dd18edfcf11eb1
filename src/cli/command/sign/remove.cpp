/*
 * Defines the `remove` verb, which strips signatures by running the shared signing routine with
 * kRemoveCommand in place of a signing command. The flags bind directly to fields inherited from
 * SignatureOpts, so the parsed options can be passed on without conversion.
 */
#include <memory>

#include "cli/args.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/sign/sign.hpp"

namespace keyvera::cli::command::sign {

namespace {

struct RemoveOptions : SignatureOpts {
  void Bind(cmdline::FlagSet& f) {
    f.StringVarP(&Input, "input", "i", "",
                 "Input File or Folder, all files inside a folder will have their signature "
                 "removed(only signtool is supported)");
    f.StringVarP(&Tool, "tool", "t", "",
                 "Tool to be used for signing files (leave it blank for signing to happen based on "
                 "file extension)");
    f.BoolVarP(&VerboseLogging, "verbose", "v", false, "Verbose logging for signing");
  }
};

// Taken by value: the SignatureOpts part of RemoveOptions is copied, and the change made here does
// not reach the command's own options.
void runRemove(Context& ctx, SignatureOpts opts) {
  opts.VerboseLogging = true;
  executeSignCommandWithArgs(kRemoveCommand, ctx, opts);
}

}  // namespace

std::unique_ptr<cmdline::Command> newRemoveCommand(Context& ctx) {
  return NewVerbCommand<RemoveOptions>(
      {.use = "remove",
       .shortText = "Remove signature",
       .example = "sigil sign remove -i <path to the file or folder>"},
      RequiresMaxArgs(1), [&ctx](RemoveOptions& opts, const Args&) { runRemove(ctx, opts); });
}

}  // namespace keyvera::cli::command::sign
