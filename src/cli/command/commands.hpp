#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The two builders every command of sigil is made with, and the list of sigil's groups.
namespace keyvera::cli::command {

// The texts of a command, written with designated initializers; what is left out stays empty
// (the empty braces keep -Wmissing-field-initializers quiet about it).
struct Description {
  std::string use{};  // the name, then the arguments in upper case: "save API_KEY PASSWORD"
  std::vector<std::string> aliases{};
  std::string shortText{};
  std::string longText{};
  std::string example{};
};

// A group: a command that only holds sub-commands. It takes no positional arguments and, run
// alone, prints its help on the context's error stream and succeeds. The sub-commands are added
// in the order given.
template <class... Subs>
std::unique_ptr<cmdline::Command> NewGroupCommand(Context& ctx, Description text, Subs&&... subs);

// An options record may bind its fields to the command's options:
//   void Bind(cmdline::FlagSet& flags) { flags.IntVarP(&page, "page", "p", -1, "Page"); }
template <class Options>
concept BindsFlags = requires(Options& opts, cmdline::FlagSet& flags) {
  opts.Bind(flags);
};

// ... and to its persistent options, which its sub-commands inherit:
//   void BindPersistent(cmdline::FlagSet& flags) { flags.StringVar(&dir, "dir", "", "Dir"); }
template <class Options>
concept BindsPersistentFlags = requires(Options& opts, cmdline::FlagSet& flags) {
  opts.BindPersistent(flags);
};

// The run step of a verb gets the options filled from the command line and the positional words,
// and, when it asks for it, the command (to see which options were given):
//   void(Options& opts, const Args& args)  or  void(cmdline::Command& cmd, Options& opts, const
//   Args& args)
template <class F, class Options>
concept RunStep = std::invocable<F&, Options&, const Args&> ||
    std::invocable<F&, cmdline::Command&, Options&, const Args&>;

// A verb: its options record is made here and owned by the command (it lives as long as the
// flags that write into it), bound by Options::Bind when the record has one, and handed to `run`
// after the command line was parsed and `args` passed.
template <class Options, class F>
requires RunStep<F, Options> std::unique_ptr<cmdline::Command> NewVerbCommand(
    Description text, cmdline::Command::Hook args, F run);

// Hangs sigil's command groups under the root, in their fixed order.
void AddCommands(cmdline::Command& root, Context& ctx);

namespace detail {
std::unique_ptr<cmdline::Command> newCommand(Description text);
}  // namespace detail

template <class... Subs>
std::unique_ptr<cmdline::Command> NewGroupCommand(Context& ctx, Description text, Subs&&... subs) {
  auto cmd = detail::newCommand(std::move(text));
  cmd->Args = NoArgs;
  cmd->Run = ShowHelp(ctx.Err());
  cmd->AddCommand(std::forward<Subs>(subs)...);
  return cmd;
}

template <class Options, class F>
requires RunStep<F, Options> std::unique_ptr<cmdline::Command> NewVerbCommand(
    Description text, cmdline::Command::Hook args, F run) {
  auto cmd = detail::newCommand(std::move(text));
  Options& opts = cmd->Keep(std::make_unique<Options>());
  if constexpr (BindsFlags<Options>) {
    opts.Bind(cmd->Flags());
  }
  if constexpr (BindsPersistentFlags<Options>) {
    opts.BindPersistent(cmd->PersistentFlags());
  }
  cmd->Args = std::move(args);
  cmd->Run = [&opts, run = std::move(run)](cmdline::Command& self, const Args& words) mutable {
    if constexpr (std::invocable<F&, cmdline::Command&, Options&, const Args&>) {
      run(self, opts, words);
    } else {
      run(opts, words);
    }
  };
  return cmd;
}

}  // namespace keyvera::cli::command
