#include <memory>

#include "cli/args.hpp"
#include "cli/command/sign/sign.hpp"

namespace keyvera::cli::command::sign {

std::unique_ptr<cmdline::Command> newRemoveCommand(Context& ctx) {
  auto opts = std::make_shared<SignatureOpts>();
  auto cmd = std::make_unique<cmdline::Command>("remove");
  cmd->Short = "Remove signature";
  cmd->Example = "sigil sign remove -i <path to the file or folder>";
  cmd->Args = RequiresMaxArgs(1);
  auto& f = cmd->Flags();
  f.StringVarP(&opts->Input, "input", "i", "",
               "Input File or Folder, all files inside a folder will have their signature "
               "removed(only signtool is supported)");
  f.StringVarP(&opts->Tool, "tool", "t", "",
               "Tool to be used for signing files (leave it blank for signing to happen based on "
               "file extension)");
  f.BoolVarP(&opts->VerboseLogging, "verbose", "v", false, "Verbose logging for signing");
  cmd->Run = [&ctx, opts](cmdline::Command&, const Args&) {
    SignatureOpts run = *opts;
    run.VerboseLogging = true;
    executeSignCommandWithArgs(kRemoveCommand, ctx, run);
  };
  return cmd;
}

}  // namespace keyvera::cli::command::sign
