#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cmdline/flagset.hpp"

namespace keyvera::cmdline {

// One command of a command tree, in the shape of Go-style command-line tools: the first word of
// Use is the name, the rest describes the arguments; children are reached by name or alias.
//
//   auto ls = std::make_unique<Command>("ls");
//   ls->Aliases = {"list"};
//   ls->Short = "List keypairs";
//   ls->Flags().IntVarP(&opts->page, "page", "p", -1, "Page to show");
//   ls->Run = [opts](Command&, const std::vector<std::string>&) { ... };
//   group->AddCommand(std::move(ls));
//
// Commands are not copyable. Moving one keeps its children attached to it; a command that
// already has a parent must not be moved.
class Command {
 public:
  // Argument checks, run steps and hooks; a throw is the command's error.
  using Hook = std::function<void(Command&, const std::vector<std::string>&)>;
  using HelpFn = std::function<void(Command&, const std::vector<std::string>&)>;

  struct ExecuteResult {
    Command* command = nullptr;  // the command that was reached (the root when none was)
    std::exception_ptr error;    // null on success
  };
  struct FindResult {
    Command* command = nullptr;
    std::vector<std::string> args;  // the words left after the command names
  };

  std::string Use;
  std::vector<std::string> Aliases;
  std::string Short;
  std::string Long;
  std::string Example;
  std::string Version;  // when set, the command gets -v/--version
  bool Hidden = false;
  bool SilenceUsage = false;   // on an error, print no usage text
  bool SilenceErrors = false;  // on an error, print nothing: the caller reports it
  // Parse each level's options while walking down to the command (see ExecuteC).
  bool TraverseChildren = false;
  bool DisableFlagsInUseLine = false;
  bool SortCommands = true;        // children listed by name
  bool DisableAutoGenTag = false;  // its man page has no history section

  Hook Args;
  Hook Run;
  Hook PersistentPreRun;   // the nearest one up from the running command runs before it
  Hook PersistentPostRun;  // the nearest one up runs after a successful run

  Command();
  explicit Command(std::string use);
  Command(Command&& other) noexcept;
  Command& operator=(Command&&) = delete;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // Keeps `value` alive as long as this command and returns it: the options record that the
  // command's flags write into lives exactly as long as the flags that point into it.
  template <class T>
  T& Keep(std::unique_ptr<T> value) {
    T& kept = *value;
    kept_.push_back(std::shared_ptr<void>(std::move(value)));
    return kept;
  }

  // Adds children: std::unique_ptr<Command> or Command rvalues, one or several at once.
  template <class... Cs>
  void AddCommand(Cs&&... commands) {
    (addOne(std::forward<Cs>(commands)), ...);
  }
  void AddCommands(std::vector<std::unique_ptr<Command>> commands);

  // The children, sorted by name when SortCommands is on, otherwise in the order added.
  std::vector<Command*> Commands() const;
  // The children in the order added, for walks whose order does not matter.
  std::span<const std::unique_ptr<Command>> Children() const { return children_; }
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command& Root();
  const Command& Root() const;

  std::string Name() const;
  bool HasAlias(std::string_view name) const;
  std::string NameAndAliases() const;  // "ls, list"
  std::string CommandPath() const;     // "sigil keypair ls"
  std::string UseLine() const;         // parent's path, Use, and " [flags]" unless disabled
  std::string CalledAs() const { return calledAs_; }

  // Local options of this command.
  FlagSet& Flags() { return flags_; }
  // Options of this command that its sub-commands inherit.
  FlagSet& PersistentFlags() { return persistentFlags_; }
  // This command's own options, local and persistent.
  FlagSet LocalFlags() const;
  // The persistent options of the ancestors that this command does not shadow.
  FlagSet InheritedFlags() const;
  // Own and inherited options: what this command's command line may carry.
  FlagSet AllFlags() const;
  // An option by name over own and inherited ones; nullptr when the command has none.
  Flag* LookupFlag(std::string_view name) const;

  bool Runnable() const { return static_cast<bool>(Run); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  bool IsAdditionalHelpTopicCommand() const;
  bool HasHelpSubCommands() const;
  bool HasExample() const { return !Example.empty(); }
  bool HasAvailableFlags() const;
  bool HasAvailableLocalFlags() const;
  bool HasAvailableInheritedFlags() const;

  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  // The writers set here or on the nearest ancestor; the standard streams otherwise.
  std::ostream& OutOrStdout() const;
  std::ostream& OutOrStderr() const;
  std::ostream& ErrOrStderr() const;

  // The usage text: "Usage:", aliases, examples, sub-commands, options, footer.
  std::string UsageString() const;
  // The description (Long, or Short) followed by the usage text.
  std::string HelpString() const;
  // Prints the help through the help function (own or inherited) on OutOrStdout.
  void Help();
  // Prints the usage text on OutOrStderr.
  void Usage();
  void SetHelpFunc(HelpFn fn) { helpFunc_ = std::move(fn); }
  HelpFn HelpFunc() const;

  // What ExecuteC adds on its own; public so that texts can be built before a run.
  void InitDefaultHelpFlag();
  void InitDefaultVersionFlag();
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();

  // Finds the command named by the leading words, skipping options without parsing them.
  // Throws "unknown command" for stray words at a root with sub-commands and no Args check.
  FindResult Find(const std::vector<std::string>& args);
  // Walks down while parsing each level's options, then parses the rest with the reached
  // command's options; FindResult::args are the positional words.
  FindResult Traverse(const std::vector<std::string>& args);

  // Runs the command line (the words after the program name) on the root of this tree: walks
  // to the command, parses its options, shows the reached command's help when -h/--help was
  // given at any level of the walk, or the version when -v/--version was, and otherwise runs
  // the argument check, the nearest persistent pre-run hook, the run step and, after
  // success, the nearest persistent post-run hook.
  ExecuteResult ExecuteC(const std::vector<std::string>& args);
  // As ExecuteC, rethrowing the error.
  Command& Execute(const std::vector<std::string>& args);

 private:
  // Whether a flag this command sees (as AllFlags() gathers them) has the shorthand.
  bool shorthandSeen(std::string_view shorthand) const;
  friend struct Completion;

  struct Walk {
    Command* command = nullptr;
    std::vector<std::string> args;
    Flag* pending = nullptr;  // an option at the end still waiting for its value
  };

  void addOne(std::unique_ptr<Command> command);
  void addOne(Command&& command) { addOne(std::make_unique<Command>(std::move(command))); }
  Command* findNext(std::string_view word) const;
  Command* child(std::string_view nameOrAlias) const;
  // Clears the framework's own -h and -v wherever an earlier run of the tree gave them.
  void resetDefaultFlags();
  // Gives this command the framework's own -h and -v, as a walk reaches it.
  void initDefaultFlags();
  Walk traverseWalk(const std::vector<std::string>& args, bool forCompletion, Command** reached);
  Walk findWalk(const std::vector<std::string>& args, bool parse, bool forCompletion,
                Command** reached);
  void execute(const std::vector<std::string>& args);
  void report(Command& failed, const std::exception_ptr& error);
  std::size_t namePadding() const;

  // What Keep holds; declared before the flags, so it is destroyed after them.
  std::vector<std::shared_ptr<void>> kept_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  HelpFn helpFunc_;
  std::string calledAs_;
  bool isHelpCommand_ = false;  // the framework's own "help"
  bool rawArgs_ = false;        // words after the name are not parsed (completion requests)
  bool skipHooks_ = false;      // no persistent hooks (completion requests)
};

}  // namespace keyvera::cmdline
