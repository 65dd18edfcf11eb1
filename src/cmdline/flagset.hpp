#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmdline/flag.hpp"

namespace keyvera::cmdline {

// A set of options. The binders write the default into the caller's variable at once and the
// parsed value later; the variable must outlive the set.
//
//   cmd.Flags().StringVarP(&opts.format, "format", "f", "pem", "Output format");
class FlagSet {
 public:
  explicit FlagSet(std::string name = {}) : name_(std::move(name)) {}

  void BoolVarP(bool* p, const std::string& name, const std::string& shorthand, bool value,
                const std::string& usage);
  void StringVarP(std::string* p, const std::string& name, const std::string& shorthand,
                  const std::string& value, const std::string& usage);
  void IntVarP(int* p, const std::string& name, const std::string& shorthand, int value,
               const std::string& usage);
  void Int64VarP(std::int64_t* p, const std::string& name, const std::string& shorthand,
                 std::int64_t value, const std::string& usage);
  void StringSliceVarP(std::vector<std::string>* p, const std::string& name,
                       const std::string& shorthand, const std::vector<std::string>& value,
                       const std::string& usage);
  void StringArrayVarP(std::vector<std::string>* p, const std::string& name,
                       const std::string& shorthand, const std::vector<std::string>& value,
                       const std::string& usage);
  void StringToStringVarP(std::map<std::string, std::string>* p, const std::string& name,
                          const std::string& shorthand,
                          const std::map<std::string, std::string>& value,
                          const std::string& usage);

  // The same without a shorthand.
  void BoolVar(bool* p, const std::string& name, bool value, const std::string& usage) {
    BoolVarP(p, name, "", value, usage);
  }
  void StringVar(std::string* p, const std::string& name, const std::string& value,
                 const std::string& usage) {
    StringVarP(p, name, "", value, usage);
  }
  void IntVar(int* p, const std::string& name, int value, const std::string& usage) {
    IntVarP(p, name, "", value, usage);
  }
  void Int64Var(std::int64_t* p, const std::string& name, std::int64_t value,
                const std::string& usage) {
    Int64VarP(p, name, "", value, usage);
  }
  void StringSliceVar(std::vector<std::string>* p, const std::string& name,
                      const std::vector<std::string>& value, const std::string& usage) {
    StringSliceVarP(p, name, "", value, usage);
  }
  void StringArrayVar(std::vector<std::string>* p, const std::string& name,
                      const std::vector<std::string>& value, const std::string& usage) {
    StringArrayVarP(p, name, "", value, usage);
  }
  void StringToStringVar(std::map<std::string, std::string>* p, const std::string& name,
                         const std::map<std::string, std::string>& value,
                         const std::string& usage) {
    StringToStringVarP(p, name, "", value, usage);
  }

  // An option of any value kind; `noOptDefVal` is the value taken when none is written.
  Flag& VarP(std::unique_ptr<Value> value, const std::string& name, const std::string& shorthand,
             const std::string& usage, const std::string& noOptDefVal = {});
  // Adds an option defined elsewhere (shared, not copied). Throws on a name or shorthand clash.
  void AddFlag(std::shared_ptr<Flag> flag);
  // Adds, shared, the options of `other` that this set has no option of that name for (and
  // that pass `filter`, when one is given).
  void AddFlagSet(const FlagSet& other, const std::function<bool(const Flag&)>& filter = {});

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view shorthand) const;
  // Whether the option was given on the command line; false for an unknown name.
  bool Changed(std::string_view name) const;
  void MarkHidden(std::string_view name);
  // Sets an option as the command line would (so it counts as given).
  void Set(std::string_view name, const std::string& value);

  // Typed reads; throw when the option is missing or of another kind.
  bool GetBool(std::string_view name) const;
  std::string GetString(std::string_view name) const;
  int GetInt(std::string_view name) const;
  std::int64_t GetInt64(std::string_view name) const;
  std::vector<std::string> GetStringSlice(std::string_view name) const;
  std::vector<std::string> GetStringArray(std::string_view name) const;
  std::map<std::string, std::string> GetStringToString(std::string_view name) const;

  const std::string& Name() const { return name_; }
  // Options sorted by name.
  std::vector<Flag*> Sorted() const;
  void VisitAll(const std::function<void(Flag&)>& fn) const;
  bool HasFlags() const { return !flags_.empty(); }
  bool HasAvailableFlags() const;  // any that is not hidden
  // The aligned usage lines of the options that are not hidden, one per line.
  std::string FlagUsages() const;

  // Parses the words as a command line of this set alone (options may stand between the
  // positional words; "--" ends the options) and returns the positional words.
  std::vector<std::string> Parse(const std::vector<std::string>& args);

 private:
  template <class V, class T>
  void define(T* p, const std::string& name, const std::string& shorthand, const T& value,
              const std::string& usage, const std::string& noOptDefVal = {});
  Flag& typed(std::string_view name, std::string_view type) const;

  std::string name_;
  std::vector<std::shared_ptr<Flag>> flags_;  // in the order they were added
};

namespace detail {

// Whether a word is written as an option ("-x...", "--x..."); "-" and "--" are not.
bool isOptionWord(std::string_view word);

// Parses the option word args[i], and the next word when the option takes its value from there,
// and returns the index of the first word not consumed. When `pending` is given, an option at
// the end of the words that still waits for its value is stored there instead of failing.
std::size_t parseOption(const FlagSet& set, const std::vector<std::string>& args, std::size_t i,
                        Flag** pending = nullptr);

// The index of the word after the option word args[i] and the value it consumes, judged without
// parsing (unknown long options without "=" and unknown two-letter short ones are taken to
// consume the next word).
std::size_t skipOption(const FlagSet& set, const std::vector<std::string>& args, std::size_t i);

// The placeholder word after the option name in the help: a back-quoted word of the usage text
// if there is one (taken out of the text), otherwise a word for the value kind (none for
// booleans). Returns the word and the usage text without the back quotes.
std::pair<std::string, std::string> unquoteUsage(const Flag& flag);

// Sets a flag from text, wrapping a refusal into the "invalid argument" message.
void setFlag(Flag& flag, const std::string& value);

}  // namespace detail

}  // namespace keyvera::cmdline
