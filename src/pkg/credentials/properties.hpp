#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The reader of Java-style properties files, as the application home's configuration file is
// written: comments, separators, continuation lines, escapes and ${NAME} references.
namespace keyvera::pkg::credentials {

class Properties {
 public:
  // Parses UTF-8 text (invalid bytes read as U+FFFD) and expands every value once, so a bad
  // reference anywhere fails the whole text; so do references that would add more than 1 MiB or
  // number more than 100,000 over the file. Throws base::Error with the reader's messages; they
  // name lines and keys but never carry a value, which may be a secret.
  static Properties Load(std::string_view text);

  // The value with its references expanded; nullopt when the key is absent.
  std::optional<std::string> Get(std::string_view key) const;
  // The value as written, escapes decoded but references kept.
  std::optional<std::string> Raw(std::string_view key) const;
  // Keys in the order of their first appearance.
  const std::vector<std::string>& Keys() const { return keys_; }

 private:
  void set(std::string key, std::string value);

  std::vector<std::string> keys_;
  std::map<std::string, std::string, std::less<>> values_;
  std::map<std::string, std::string, std::less<>> expanded_;
};

}  // namespace keyvera::pkg::credentials
