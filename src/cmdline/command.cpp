/*
 * Runs a command line against a tree of commands and prints their help and usage. A command owns
 * its children and points back to its parent; persistent flags, streams, help functions and hooks
 * are looked up by climbing those links. ExecuteC moves to the root, adds the default commands,
 * clears the default flags left by an earlier run, walks the words to a target and calls its
 * execute. The walk has two forms, chosen by TraverseChildren, and stores option values in flags
 * shared between levels, where execute reads them. Errors are caught, reported and returned in the
 * result; Execute throws them again.
 */
#include "cmdline/command.hpp"

#include <algorithm>
#include <iostream>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cmdline/completion.hpp"
#include "cmdline/errors.hpp"

namespace keyvera::cmdline {

namespace {

// A boolean that keeps its own storage: the framework's -h and -v options.
class OwnedBoolValue : public BoolValue {
 public:
  // The base receives the address of storage_ before that member is initialised, so no value may
  // be expected behind it yet. The separate type also lets resetDefaultFlags tell the framework's
  // flags from the application's.
  OwnedBoolValue() : BoolValue(&storage_) {}

 private:
  bool storage_ = false;
};

// The type test keeps an application's own "help" or "version" option of another type from
// counting as a request, whatever text it holds. A missing flag counts as false.
bool flagIsTrue(const Flag* flag) {
  return flag != nullptr && flag->Type() == "bool" && flag->ValueString() == "true";
}

// Adds the flags of `from` that `to` does not have yet by name, sharing the definitions so that a
// value parsed at any level is the same value.
void addMissing(FlagSet& to, const FlagSet& from) {
  to.AddFlagSet(from);
}

// Applied to flag listings before the next section is added, so that line breaks at their end do
// not widen the gap.
std::string trimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r' || text[end - 1] == '\v' || text[end - 1] == '\f')) {
    --end;
  }
  return std::string(text.substr(0, end));
}

// Text as wide as the column or wider comes back whole; the test also keeps the unsigned
// subtraction from wrapping.
std::string padRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

Command::Command() = default;

Command::Command(std::string use) : Use(std::move(use)) {}

Command::Command(Command&& other) noexcept
    : Use(std::move(other.Use)),
      Aliases(std::move(other.Aliases)),
      Short(std::move(other.Short)),
      Long(std::move(other.Long)),
      Example(std::move(other.Example)),
      Version(std::move(other.Version)),
      Hidden(other.Hidden),
      SilenceUsage(other.SilenceUsage),
      SilenceErrors(other.SilenceErrors),
      TraverseChildren(other.TraverseChildren),
      DisableFlagsInUseLine(other.DisableFlagsInUseLine),
      SortCommands(other.SortCommands),
      DisableAutoGenTag(other.DisableAutoGenTag),
      Args(std::move(other.Args)),
      Run(std::move(other.Run)),
      PersistentPreRun(std::move(other.PersistentPreRun)),
      PersistentPostRun(std::move(other.PersistentPostRun)),
      kept_(std::move(other.kept_)),
      flags_(std::move(other.flags_)),
      persistentFlags_(std::move(other.persistentFlags_)),
      children_(std::move(other.children_)),
      parent_(other.parent_),
      out_(other.out_),
      err_(other.err_),
      helpFunc_(std::move(other.helpFunc_)),
      calledAs_(std::move(other.calledAs_)),
      isHelpCommand_(other.isHelpCommand_),
      rawArgs_(other.rawArgs_),
      skipHooks_(other.skipHooks_) {
  // The children hold plain pointers to their parent, which name the moved-from object until they
  // are set here. Only this direction is repaired: a parent's list goes on owning the object that
  // was moved from.
  for (auto& child : children_) {
    child->parent_ = this;
  }
}

Command::~Command() = default;

// Takes ownership; a null pointer is ignored. Children are held by unique_ptr, so their addresses
// stay the same when the list grows, which the parent pointers and the results of Commands() and
// child() depend on.
void Command::addOne(std::unique_ptr<Command> command) {
  if (command == nullptr) {
    return;
  }
  if (command.get() == this) {
    throw base::Error("command can't be a child of itself");
  }
  command->parent_ = this;
  children_.push_back(std::move(command));
}

void Command::AddCommands(std::vector<std::unique_ptr<Command>> commands) {
  for (auto& command : commands) {
    addOne(std::move(command));
  }
}

// Returns borrowed pointers. Sorting touches this copy alone, so child() still searches in the
// order of adding, and commands with equal names keep that order here too.
std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& child : children_) {
    out.push_back(child.get());
  }
  if (SortCommands) {
    std::stable_sort(out.begin(), out.end(),
                     [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  }
  return out;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) {
    c = c->parent_;
  }
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) {
    c = c->parent_;
  }
  return *c;
}

// The first word of Use: "help [command]" is named "help". Without a blank the whole text is the
// name.
std::string Command::Name() const {
  const std::size_t blank = Use.find(' ');
  return blank == std::string::npos ? Use : Use.substr(0, blank);
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(Aliases.begin(), Aliases.end(), name) != Aliases.end();
}

std::string Command::NameAndAliases() const {
  std::vector<std::string> names{Name()};
  names.insert(names.end(), Aliases.begin(), Aliases.end());
  return base::join(names, ", ");
}

// The recursion reaches the root first, so the names read from the root down, as in "app group
// item".
std::string Command::CommandPath() const {
  return parent_ != nullptr ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + Use : Use;
  if (DisableFlagsInUseLine) {
    return line;
  }
  // A Use text that places "[flags]" itself keeps it there and gets no second one.
  if (HasAvailableFlags() && !base::contains(line, "[flags]")) {
    line += " [flags]";
  }
  return line;
}

FlagSet Command::LocalFlags() const {
  FlagSet set(Name());
  addMissing(set, flags_);
  addMissing(set, persistentFlags_);
  return set;
}

// Ancestors are taken from near to far and a name already in the set is kept, so a nearer
// definition hides one further up. The filter leaves out names this command defines itself, so
// that the usage text does not list them a second time as global flags.
FlagSet Command::InheritedFlags() const {
  FlagSet set(Name());
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    set.AddFlagSet(p->persistentFlags_, [this](const Flag& flag) {
      return flags_.Lookup(flag.Name) == nullptr && persistentFlags_.Lookup(flag.Name) == nullptr;
    });
  }
  return set;
}

// The order decides which definition wins a name: own flags, own persistent flags, then the
// persistent flags of the ancestors from near to far. LookupFlag and shorthandSeen follow the same
// order without building a set, so the three must change together.
FlagSet Command::AllFlags() const {
  FlagSet set(Name());
  addMissing(set, flags_);
  addMissing(set, persistentFlags_);
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    addMissing(set, p->persistentFlags_);
  }
  return set;
}

// An ancestor's plain flags are not searched, only its persistent ones. That is why a level still
// gets a default help flag of its own when its parent already has one.
Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) {
    return f;
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistentFlags_.Lookup(name)) {
      return f;
    }
  }
  return nullptr;
}

// Recursive through HasAvailableSubCommands: a group that cannot run itself is available only if a
// descendant is. The generated help command answers false, so listings that want it test for its
// name.
bool Command::IsAvailableCommand() const {
  if (Hidden || isHelpCommand_) {
    return false;
  }
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

// all_of is true for an empty list, so a visible command that neither runs nor has children is a
// help topic. One runnable command anywhere below makes the answer false.
bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || Hidden) {
    return false;
  }
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

bool Command::HasHelpSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

bool Command::HasAvailableFlags() const {
  return AllFlags().HasAvailableFlags();
}

bool Command::HasAvailableLocalFlags() const {
  return LocalFlags().HasAvailableFlags();
}

bool Command::HasAvailableInheritedFlags() const {
  return InheritedFlags().HasAvailableFlags();
}

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) {
      return *c->out_;
    }
  }
  return std::cout;
}

// Reads out_ just as OutOrStdout does and differs in the fallback alone, so a stream set for
// output receives usage text as well.
std::ostream& Command::OutOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) {
      return *c->out_;
    }
  }
  return std::cerr;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) {
      return *c->err_;
    }
  }
  return std::cerr;
}

// Measures the children that UsageString lists, so the condition here and the one there have to
// stay equal, or a long name would push its description out of line.
std::size_t Command::namePadding() const {
  std::size_t width = 11;  // the conventional minimum, so short names still line up
  for (const auto& child : children_) {
    if (child->IsAvailableCommand() || child->Name() == "help") {
      width = std::max(width, child->Name().size());
    }
  }
  return width;
}

// Sections bring their own leading line breaks and are left out as a whole when they have nothing
// to show, so no empty headings or doubled gaps appear.
std::string Command::UsageString() const {
  std::string out = "Usage:";
  const bool subs = HasAvailableSubCommands();
  if (Runnable()) {
    out += "\n  " + UseLine();
  }
  if (subs) {
    out += "\n  " + CommandPath() + " [command]";
  }
  if (!Aliases.empty()) {
    out += "\n\nAliases:\n  " + NameAndAliases();
  }
  if (HasExample()) {
    out += "\n\nExamples:\n" + Example;
  }
  if (subs) {
    out += "\n\nAvailable Commands:";
    const std::size_t width = namePadding();
    for (const Command* child : Commands()) {
      if (child->IsAvailableCommand() || child->Name() == "help") {
        out += "\n  " + padRight(child->Name(), width) + " " + child->Short;
      }
    }
  }
  if (HasAvailableLocalFlags()) {
    out += "\n\nFlags:\n" + trimRight(LocalFlags().FlagUsages());
  }
  if (HasAvailableInheritedFlags()) {
    out += "\n\nGlobal Flags:\n" + trimRight(InheritedFlags().FlagUsages());
  }
  if (HasHelpSubCommands()) {
    out += "\n\nAdditional help topics:";
    std::size_t width = 0;
    for (const Command* child : Commands()) {
      if (child->IsAdditionalHelpTopicCommand()) {
        width = std::max(width, child->CommandPath().size());
      }
    }
    for (const Command* child : Commands()) {
      if (child->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + padRight(child->CommandPath(), width) + " " + child->Short;
      }
    }
  }
  if (subs) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

// Long wins over Short. A command that neither runs nor has children shows its description without
// a usage part.
std::string Command::HelpString() const {
  std::string out;
  const std::string description = trimRight(Long.empty() ? Short : Long);
  if (!description.empty()) {
    out += description + "\n\n";
  }
  if (Runnable() || HasSubCommands()) {
    out += UsageString();
  }
  return out;
}

void Command::Help() {
  HelpFunc()(*this, {});
}

void Command::Usage() {
  OutOrStderr() << UsageString();
}

// The nearest help function on the way up wins, so one set at the root serves the whole tree
// unless a level overrides it. The default receives its command as an argument and captures
// nothing.
Command::HelpFn Command::HelpFunc() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->helpFunc_) {
      return c->helpFunc_;
    }
  }
  return [](Command& c, const std::vector<std::string>&) { c.OutOrStdout() << c.HelpString(); };
}

bool Command::shorthandSeen(std::string_view shorthand) const {
  // AllFlags().ShorthandLookup() without building the set: the sets in AllFlags' order, a flag
  // counting only where no earlier set holds its name.
  std::vector<const FlagSet*> sets = {&flags_, &persistentFlags_};
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    sets.push_back(&p->persistentFlags_);
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const Flag* flag = sets[i]->ShorthandLookup(shorthand);
    // A flag whose name an earlier set holds is hidden, and its shorthand with it. If an
    // ancestor's "host" has the shorthand "h" and this command redefines "host" without one, "h"
    // is free here. For i = 0 the range is empty and the flag counts.
    if (flag != nullptr && std::none_of(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(i),
                                        [&](const FlagSet* earlier) {
                                          return earlier->Lookup(flag->Name) != nullptr;
                                        })) {
      return true;
    }
  }
  return false;
}

// Does nothing when a help flag is already visible from here, so repeated walks add no second one
// and an application's own definition stays. If "h" is taken, the flag is registered without a
// shorthand.
void Command::InitDefaultHelpFlag() {
  if (LookupFlag("help") != nullptr) {
    return;
  }
  const std::string name = Name();
  const std::string usage = "help for " + (name.empty() ? std::string("this command") : name);
  // Asked of every command a walk reaches: the set AllFlags() builds would cost more.
  const std::string shorthand = shorthandSeen("h") ? "" : "h";
  flags_.VarP(std::make_unique<OwnedBoolValue>(), "help", shorthand, usage, "true");
}

// Added only to a command with a Version text of its own, and otherwise built like the help flag.
void Command::InitDefaultVersionFlag() {
  if (Version.empty() || LookupFlag("version") != nullptr) {
    return;
  }
  const std::string name = Name();
  const std::string usage = "version for " + (name.empty() ? std::string("this command") : name);
  const std::string shorthand = shorthandSeen("v") ? "" : "v";
  flags_.VarP(std::make_unique<OwnedBoolValue>(), "version", shorthand, usage, "true");
}

// Added only where there are sub-commands to describe. A later run finds it through child() and
// adds no second one; an application's own command or alias called "help" prevents it in the same
// way.
void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands() || child("help") != nullptr) {
    return;
  }
  auto help = std::make_unique<Command>("help [command]");
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
               " help [path to command] for full details.";
  help->isHelpCommand_ = true;
  // Find can throw for an unknown first word, which becomes a null command and so the message
  // below. A wrong word further down is no error: "help group nosuch" shows the help of an
  // existing group. With no words, Find gives the root.
  help->Run = [](Command& c, const std::vector<std::string>& args) {
    Command& root = c.Root();
    FindResult found;
    try {
      found = root.Find(args);
    } catch (const std::exception&) {
      found.command = nullptr;
    }
    if (found.command == nullptr) {
      c.OutOrStderr() << errors::unknownHelpTopic(args);
      root.Usage();
      return;
    }
    // The usage text lists registered flags only, so both must exist before Help() runs.
    found.command->InitDefaultHelpFlag();
    found.command->InitDefaultVersionFlag();
    found.command->Help();
  };
  addOne(std::move(help));
}

void Command::InitDefaultCompletionCmd() {
  if (!HasSubCommands() || child("completion") != nullptr) {
    return;
  }
  addOne(Completion::newCompletionCommand(*this));
}

// The first match in the order of adding wins, by name or alias. The walks take nullptr as the end
// of the command names.
Command* Command::child(std::string_view nameOrAlias) const {
  for (const auto& c : children_) {
    if (c->Name() == nameOrAlias || c->HasAlias(nameOrAlias)) {
      return c.get();
    }
  }
  return nullptr;
}

Command* Command::findNext(std::string_view word) const {
  return child(word);
}

void Command::initDefaultFlags() {
  InitDefaultHelpFlag();
  InitDefaultVersionFlag();
}

void Command::resetDefaultFlags() {
  // Every level's -h and -v count at any later run (see execute), so an earlier run of the same
  // tree must leave none of the framework's own set.
  for (const char* name : {"help", "version"}) {
    Flag* flag = flags_.Lookup(name);
    // The cast picks out the flags made by the two default-flag methods; an application's own flag
    // of that name keeps its value.
    if (flag != nullptr && dynamic_cast<OwnedBoolValue*>(flag->value.get()) != nullptr) {
      flag->value->Set("false");
      flag->Changed = false;
    }
  }
  for (auto& c : children_) {
    c->resetDefaultFlags();
  }
}

// Reads the words from left to right and parses an option with the flags of the level at which it
// stands, so one given before a sub-command's name belongs to the parent. With a child get that
// has no children, "get a -- -b" reaches get with the arguments a and -b.
Command::Walk Command::traverseWalk(const std::vector<std::string>& args, bool forCompletion,
                                    Command** reached) {
  Walk w;
  Flag** pending = forCompletion ? &w.pending : nullptr;
  Command* c = this;
  std::size_t i = 0;
  while (true) {
    // Must come before AllFlags(), whose set would otherwise lack this level's -h and -v.
    c->initDefaultFlags();
    // Such a command gets the remaining words untouched, options and "--" included.
    if (c->rawArgs_) {
      w.command = c;
      w.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      return w;
    }
    const FlagSet flags = c->AllFlags();
    Command* next = nullptr;
    while (i < args.size()) {
      const std::string& word = args[i];
      if (word == "--") {
        break;
      }
      if (detail::isOptionWord(word)) {
        i = detail::parseOption(flags, args, i, pending);
        continue;
      }
      next = c->findNext(word);
      break;
    }
    if (next == nullptr) {
      break;
    }
    // Keeps the word as typed, which may be an alias, and moves i past it so that the next level
    // starts behind the name.
    next->calledAs_ = args[i++];
    c = next;
    if (reached != nullptr) {
      *reached = c;
    }
  }
  // The reached command's options may stand anywhere among its positional words.
  w.command = c;
  const FlagSet flags = c->AllFlags();
  while (i < args.size()) {
    if (args[i] == "--") {
      // Words behind "--" are positional even when they look like options; the "--" itself is
      // dropped.
      w.args.insert(w.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (detail::isOptionWord(args[i])) {
      i = detail::parseOption(flags, args, i, pending);
    } else {
      w.args.push_back(args[i++]);
    }
  }
  return w;
}

// Finds the command first and parses afterwards with the flags of the command reached, so a
// sub-command's option may stand before its name. With a child get and an --opt that takes no
// separate value, "--opt get x" becomes "--opt x" once the name is removed, and parsing leaves the
// argument x. Without parse, the options stay in the returned words.
Command::Walk Command::findWalk(const std::vector<std::string>& args, bool parse,
                                bool forCompletion, Command** reached) {
  Command* c = this;
  std::vector<std::string> words = args;
  c->initDefaultFlags();
  while (!c->rawArgs_) {
    const FlagSet flags = c->AllFlags();
    // The scan starts again at the first word for each level, because the options passed over
    // before are now judged by another flag set.
    std::size_t i = 0;
    bool found = false;
    while (i < words.size()) {
      if (words[i] == "--") {
        break;
      }
      if (detail::isOptionWord(words[i])) {
        // Stepped over, not parsed: no value is stored until the command is known.
        i = detail::skipOption(flags, words, i);
        continue;
      }
      found = true;
      break;
    }
    if (!found) {
      break;
    }
    Command* next = c->findNext(words[i]);
    if (next == nullptr) {
      break;
    }
    // Has to come before the erase, which moves the following words down over this one.
    next->calledAs_ = words[i];
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    c = next;
    c->initDefaultFlags();
    if (reached != nullptr) {
      *reached = c;
    }
  }
  Walk w;
  w.command = c;
  if (!parse || c->rawArgs_) {
    w.args = std::move(words);
    return w;
  }
  const FlagSet flags = c->AllFlags();
  std::size_t i = 0;
  while (i < words.size()) {
    if (words[i] == "--") {
      w.args.insert(w.args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (detail::isOptionWord(words[i])) {
      i = detail::parseOption(flags, words, i, forCompletion ? &w.pending : nullptr);
    } else {
      w.args.push_back(words[i++]);
    }
  }
  return w;
}

// Locates a command without storing option values, so the returned words still contain the
// options. At a root with sub-commands and no argument check, a leftover positional word is taken
// for an unknown command; words behind "--" are exempt.
Command::FindResult Command::Find(const std::vector<std::string>& args) {
  Walk w = findWalk(args, false, false, nullptr);
  if (!w.command->Args && !w.command->HasParent() && w.command->HasSubCommands()) {
    const FlagSet flags = w.command->AllFlags();
    for (std::size_t i = 0; i < w.args.size();) {
      if (w.args[i] == "--") {
        break;
      }
      if (detail::isOptionWord(w.args[i])) {
        i = detail::skipOption(flags, w.args, i);
        continue;
      }
      throw errors::unknownCommand(w.args[i], w.command->CommandPath());
    }
  }
  return {w.command, std::move(w.args)};
}

Command::FindResult Command::Traverse(const std::vector<std::string>& args) {
  Walk w = traverseWalk(args, false, nullptr);
  return {w.command, std::move(w.args)};
}

void Command::execute(const std::vector<std::string>& args) {
  // The walk parses each level's options into that level's own -h and -v, so an option given
  // before a sub-command's name is found on an ancestor; it still means help or version, and
  // nothing runs.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (flagIsTrue(c->LookupFlag("help"))) {
      HelpFunc()(*this, args);
      return;
    }
  }
  // Looked at after help, so help wins when both are given. The name and version printed belong to
  // the level where the flag was found true, which may be an ancestor of this command.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (!c->Version.empty() && flagIsTrue(c->LookupFlag("version"))) {
      OutOrStdout() << c->Name() << " version " << c->Version << "\n";
      return;
    }
  }
  // A command that only groups others shows its help and returns normally, without an error.
  if (!Runnable()) {
    HelpFunc()(*this, args);
    return;
  }
  // The arguments are checked before the hooks, so a call rejected here has run none of them.
  if (Args) {
    Args(*this, args);
  } else if (!HasParent() && HasSubCommands() && !args.empty()) {
    throw errors::unknownCommand(args[0], CommandPath());
  }
  if (!skipHooks_) {
    // Stops at the first hook on the way up: a command's own hook replaces those of its ancestors
    // instead of adding to them. The hook receives the command being run, not the one that defines
    // it.
    for (Command* c = this; c != nullptr; c = c->parent_) {
      if (c->PersistentPreRun) {
        c->PersistentPreRun(*this, args);
        break;
      }
    }
  }
  Run(*this, args);
  // Reached only when Run returns; an exception from Run passes the post-run hook by.
  if (!skipHooks_) {
    for (Command* c = this; c != nullptr; c = c->parent_) {
      if (c->PersistentPostRun) {
        c->PersistentPostRun(*this, args);
        break;
      }
    }
  }
}

// Called on the root, so the failed command or the root can silence either part; levels between
// them are not asked.
void Command::report(Command& failed, const std::exception_ptr& error) {
  if (!failed.SilenceErrors && !SilenceErrors) {
    failed.ErrOrStderr() << "Error: " << base::errorText(error) << "\n";
  }
  if (!failed.SilenceUsage && !SilenceUsage) {
    failed.OutOrStderr() << failed.UsageString() << "\n";
  }
}

Command::ExecuteResult Command::ExecuteC(const std::vector<std::string>& args) {
  // The words are read from the root down, so calling this on a sub-command does not select that
  // sub-command.
  if (parent_ != nullptr) {
    return Root().ExecuteC(args);
  }
  ExecuteResult result;
  result.command = this;
  try {
    InitDefaultHelpCmd();
    InitDefaultCompletionCmd();
    // The completion request command joins the tree only when the first word asks for it. The
    // child() test keeps a second request on the same tree from adding it again.
    if (!args.empty() &&
        (args[0] == Completion::kRequestCommand || args[0] == Completion::kRequestCommandNoDesc)) {
      if (child(Completion::kRequestCommand) == nullptr) {
        addOne(Completion::newRequestCommand());
      }
    }
    // The framework's -h and -v are given along the walk, to the commands it reaches: the rest
    // of the tree never needs them in this run.
    resetDefaultFlags();
    // The walk updates result.command as it descends. If an option fails to parse, no Walk is
    // returned, and the report still names the deepest command reached.
    Walk w = TraverseChildren ? traverseWalk(args, false, &result.command)
                              : findWalk(args, true, false, &result.command);
    result.command = w.command;
    // Without the walk rule, stray words at a root without an argument check name no command,
    // whether or not the root itself can run.
    if (!TraverseChildren && w.command == this && !Args && HasSubCommands() && !w.args.empty()) {
      throw errors::unknownCommand(w.args[0], CommandPath());
    }
    w.command->execute(w.args);
  } catch (...) {
    result.error = std::current_exception();
    report(*result.command, result.error);
  }
  return result;
}

// Unless silenced, ExecuteC has already printed the error that is thrown again here, so a caller
// that prints it too shows it twice.
Command& Command::Execute(const std::vector<std::string>& args) {
  ExecuteResult result = ExecuteC(args);
  if (result.error) {
    std::rethrow_exception(result.error);
  }
  return *result.command;
}

}  // namespace keyvera::cmdline
