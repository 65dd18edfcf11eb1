#include "cmdline/flagset.hpp"

#include <algorithm>

#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cmdline/errors.hpp"

namespace keyvera::cmdline {

template <class V, class T>
void FlagSet::define(T* p, const std::string& name, const std::string& shorthand, const T& value,
                     const std::string& usage, const std::string& noOptDefVal) {
  *p = value;
  VarP(std::make_unique<V>(p), name, shorthand, usage, noOptDefVal);
}

void FlagSet::BoolVarP(bool* p, const std::string& name, const std::string& shorthand, bool value,
                       const std::string& usage) {
  define<BoolValue>(p, name, shorthand, value, usage, "true");
}

void FlagSet::StringVarP(std::string* p, const std::string& name, const std::string& shorthand,
                         const std::string& value, const std::string& usage) {
  define<StringValue>(p, name, shorthand, value, usage);
}

void FlagSet::IntVarP(int* p, const std::string& name, const std::string& shorthand, int value,
                      const std::string& usage) {
  define<IntValue>(p, name, shorthand, value, usage);
}

void FlagSet::Int64VarP(std::int64_t* p, const std::string& name, const std::string& shorthand,
                        std::int64_t value, const std::string& usage) {
  define<Int64Value>(p, name, shorthand, value, usage);
}

void FlagSet::StringSliceVarP(std::vector<std::string>* p, const std::string& name,
                              const std::string& shorthand, const std::vector<std::string>& value,
                              const std::string& usage) {
  define<StringSliceValue>(p, name, shorthand, value, usage);
}

void FlagSet::StringArrayVarP(std::vector<std::string>* p, const std::string& name,
                              const std::string& shorthand, const std::vector<std::string>& value,
                              const std::string& usage) {
  define<StringArrayValue>(p, name, shorthand, value, usage);
}

void FlagSet::StringToStringVarP(std::map<std::string, std::string>* p, const std::string& name,
                                 const std::string& shorthand,
                                 const std::map<std::string, std::string>& value,
                                 const std::string& usage) {
  define<StringToStringValue>(p, name, shorthand, value, usage);
}

Flag& FlagSet::VarP(std::unique_ptr<Value> value, const std::string& name,
                    const std::string& shorthand, const std::string& usage,
                    const std::string& noOptDefVal) {
  auto flag = std::make_shared<Flag>();
  flag->Name = name;
  flag->Shorthand = shorthand;
  flag->Usage = usage;
  flag->DefValue = value->String();
  flag->NoOptDefVal = noOptDefVal;
  flag->value = std::move(value);
  Flag& ref = *flag;
  AddFlag(std::move(flag));
  return ref;
}

void FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  if (Lookup(flag->Name) != nullptr) {
    throw errors::redefined(name_, flag->Name);
  }
  if (!flag->Shorthand.empty()) {
    if (flag->Shorthand.size() > 1) {
      throw errors::shorthandTooLong(flag->Shorthand);
    }
    if (const Flag* taken = ShorthandLookup(flag->Shorthand)) {
      throw errors::shorthandRedefined(flag->Shorthand, name_, taken->Name);
    }
  }
  flags_.push_back(std::move(flag));
}

void FlagSet::AddFlagSet(const FlagSet& other, const std::function<bool(const Flag&)>& filter) {
  for (const auto& flag : other.flags_) {
    if (Lookup(flag->Name) == nullptr && (!filter || filter(*flag))) {
      AddFlag(flag);
    }
  }
}

// A command has a few dozen options at most: a look along them costs less than keeping maps,
// which the whole command tree would build at every start.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->Name == name) {
      return flag.get();
    }
  }
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(std::string_view shorthand) const {
  if (shorthand.empty()) {
    return nullptr;
  }
  for (const auto& flag : flags_) {
    if (flag->Shorthand == shorthand) {
      return flag.get();
    }
  }
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* flag = Lookup(name);
  return flag != nullptr && flag->Changed;
}

void FlagSet::MarkHidden(std::string_view name) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) {
    throw errors::doesNotExist(name);
  }
  flag->Hidden = true;
}

void FlagSet::Set(std::string_view name, const std::string& value) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) {
    throw errors::doesNotExist(name);
  }
  detail::setFlag(*flag, value);
}

namespace {

// A typed read of an option whose value class is our own of that type; a value class that only
// claims the type name is refused rather than cast blindly.
template <class T>
const T& valueOf(const Flag& flag) {
  const auto* value = dynamic_cast<const T*>(flag.value.get());
  if (value == nullptr) {
    throw errors::wrongType(flag.Type(), "custom " + flag.Type());
  }
  return *value;
}

}  // namespace

Flag& FlagSet::typed(std::string_view name, std::string_view type) const {
  Flag* flag = Lookup(name);
  if (flag == nullptr) {
    throw errors::notDefined(name);
  }
  if (flag->Type() != type) {
    throw errors::wrongType(type, flag->Type());
  }
  return *flag;
}

bool FlagSet::GetBool(std::string_view name) const {
  return valueOf<BoolValue>(typed(name, "bool")).get();
}

std::string FlagSet::GetString(std::string_view name) const {
  return valueOf<StringValue>(typed(name, "string")).get();
}

int FlagSet::GetInt(std::string_view name) const {
  return valueOf<IntValue>(typed(name, "int")).get();
}

std::int64_t FlagSet::GetInt64(std::string_view name) const {
  return valueOf<Int64Value>(typed(name, "int64")).get();
}

std::vector<std::string> FlagSet::GetStringSlice(std::string_view name) const {
  return valueOf<StringSliceValue>(typed(name, "stringSlice")).get();
}

std::vector<std::string> FlagSet::GetStringArray(std::string_view name) const {
  return valueOf<StringArrayValue>(typed(name, "stringArray")).get();
}

std::map<std::string, std::string> FlagSet::GetStringToString(std::string_view name) const {
  return valueOf<StringToStringValue>(typed(name, "stringToString")).get();
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) {
    out.push_back(f.get());
  }
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  return out;
}

void FlagSet::VisitAll(const std::function<void(Flag&)>& fn) const {
  for (Flag* f : Sorted()) {
    fn(*f);
  }
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->Hidden; });
}

namespace detail {

std::pair<std::string, std::string> unquoteUsage(const Flag& flag) {
  const std::string& usage = flag.Usage;
  const std::size_t open = usage.find('`');
  if (open != std::string::npos) {
    const std::size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  std::string name = flag.Type();
  if (name == "bool") {
    name.clear();
  } else if (name == "int64") {
    name = "int";
  } else if (name == "stringSlice") {
    name = "strings";
  }
  return {name, usage};
}

}  // namespace detail

std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string head;
    std::string tail;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (const Flag* flag : Sorted()) {
    if (flag->Hidden) {
      continue;
    }
    Line line;
    line.head = flag->Shorthand.empty() ? "      --" + flag->Name
                                        : "  -" + flag->Shorthand + ", --" + flag->Name;
    auto [varname, usage] = detail::unquoteUsage(*flag);
    if (!varname.empty()) {
      line.head += " " + varname;
    }
    if (!flag->NoOptDefVal.empty()) {
      const std::string type = flag->Type();
      if (type == "string") {
        line.head += "[=\"" + flag->NoOptDefVal + "\"]";
      } else if (type != "bool" || flag->NoOptDefVal != "true") {
        line.head += "[=" + flag->NoOptDefVal + "]";
      }
    }
    width = std::max(width, line.head.size());
    line.tail = usage;
    if (!flag->DefaultIsZeroValue()) {
      line.tail += flag->Type() == "string" ? base::sprintf(" (default %q)", flag->DefValue)
                                            : base::sprintf(" (default %s)", flag->DefValue);
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& line : lines) {
    // Three blanks after the longest head, so every usage text starts in one column.
    out += line.head + std::string(width - line.head.size() + 3, ' ') + line.tail + "\n";
  }
  return out;
}

std::vector<std::string> FlagSet::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::size_t i = 0;
  while (i < args.size()) {
    if (args[i] == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (detail::isOptionWord(args[i])) {
      i = detail::parseOption(*this, args, i);
    } else {
      positional.push_back(args[i++]);
    }
  }
  return positional;
}

namespace detail {

bool isOptionWord(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word != "--";
}

void setFlag(Flag& flag, const std::string& value) {
  try {
    flag.value->Set(value);
  } catch (...) {
    throw errors::invalidArgument(value, flag.DisplayName(), std::current_exception());
  }
  flag.Changed = true;
}

namespace {

std::size_t parseLong(const FlagSet& set, const std::vector<std::string>& args, std::size_t i,
                      Flag** pending) {
  const std::string& word = args[i];
  std::string_view name = std::string_view(word).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    throw errors::badSyntax(word);
  }
  const std::size_t eq = name.find('=');
  const bool inline_value = eq != std::string_view::npos;
  if (inline_value) {
    name = name.substr(0, eq);
  }
  Flag* flag = set.Lookup(name);
  if (flag == nullptr) {
    throw errors::unknownFlag(name);
  }
  if (inline_value) {
    setFlag(*flag, word.substr(2 + eq + 1));  // "--x=v" and "--x="
    return i + 1;
  }
  if (!flag->NoOptDefVal.empty()) {
    setFlag(*flag, flag->NoOptDefVal);  // "--b"
    return i + 1;
  }
  if (i + 1 < args.size()) {
    setFlag(*flag, args[i + 1]);  // "--x v", whatever v looks like ("--page -1")
    return i + 2;
  }
  if (pending != nullptr) {
    *pending = flag;
    return i + 1;
  }
  throw errors::needsArgument(word);
}

std::size_t parseShort(const FlagSet& set, const std::vector<std::string>& args, std::size_t i,
                       Flag** pending) {
  std::string_view shorthands = std::string_view(args[i]).substr(1);
  std::size_t next = i + 1;
  while (!shorthands.empty()) {
    const char c = shorthands[0];
    Flag* flag = set.ShorthandLookup(shorthands.substr(0, 1));
    if (flag == nullptr) {
      throw errors::unknownShorthand(c, shorthands);
    }
    if (shorthands.size() >= 2 && shorthands[1] == '=') {
      setFlag(*flag, std::string(shorthands.substr(2)));  // "-x=v", and "-x=" for an empty value
      return next;
    }
    if (!flag->NoOptDefVal.empty()) {
      setFlag(*flag, flag->NoOptDefVal);  // a boolean in a cluster ("-abc")
      shorthands.remove_prefix(1);
      continue;
    }
    if (shorthands.size() > 1) {
      setFlag(*flag, std::string(shorthands.substr(1)));  // "-xv"
      return next;
    }
    if (next < args.size()) {
      setFlag(*flag, args[next]);  // "-x v"
      return next + 1;
    }
    if (pending != nullptr) {
      *pending = flag;
      return next;
    }
    throw errors::needsArgumentShort(c, shorthands);
  }
  return next;
}

}  // namespace

std::size_t parseOption(const FlagSet& set, const std::vector<std::string>& args, std::size_t i,
                        Flag** pending) {
  if (base::hasPrefix(args[i], "--")) {
    return parseLong(set, args, i, pending);
  }
  return parseShort(set, args, i, pending);
}

std::size_t skipOption(const FlagSet& set, const std::vector<std::string>& args, std::size_t i) {
  const std::string& word = args[i];
  if (base::hasPrefix(word, "--")) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) {
      return i + 1;
    }
    const Flag* flag = set.Lookup(std::string_view(word).substr(2));
    return (flag != nullptr && !flag->NoOptDefVal.empty()) ? i + 1 : i + 2;
  }
  std::string_view shorthands = std::string_view(word).substr(1);
  while (!shorthands.empty()) {
    const Flag* flag = set.ShorthandLookup(shorthands.substr(0, 1));
    if (flag == nullptr) {
      return (word.size() == 2) ? i + 2 : i + 1;
    }
    if (shorthands.size() >= 2 && shorthands[1] == '=') {
      return i + 1;
    }
    if (!flag->NoOptDefVal.empty()) {
      shorthands.remove_prefix(1);
      continue;
    }
    return shorthands.size() > 1 ? i + 1 : i + 2;
  }
  return i + 1;
}

}  // namespace detail

}  // namespace keyvera::cmdline
