#include "pkg/credentials/properties.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace keyvera::pkg::credentials {

namespace {

// References may nest this deep; a longer chain is taken for a runaway definition.
constexpr std::size_t kMaxExpansionDepth = 64;
// Over one file, references may add this many bytes and be this many. Each name is resolved once,
// so the work is linear in the text; these bounds stop the text itself from growing without end
// (ten references to the one before, nine times over, are 10^9 copies).
constexpr std::size_t kMaxExpandedBytes = 1u << 20;
constexpr std::size_t kMaxReferences = 100'000;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f';
}
bool isLineEnd(char c) {
  return c == '\n' || c == '\r';
}

// Line of a position, counted from 1; CR LF, a lone CR and a lone LF each end one line.
int lineAt(std::string_view text, std::size_t pos) {
  int line = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Calls sink(key, value) for every entry in order.
  template <class Sink>
  void Run(Sink&& sink) {
    while (true) {
      while (pos_ < text_.size() && (isBlank(text_[pos_]) || isLineEnd(text_[pos_]))) {
        ++pos_;
      }
      if (pos_ >= text_.size()) {
        return;
      }
      entryStart_ = pos_;
      if (text_[pos_] == '#' || text_[pos_] == '!') {
        while (pos_ < text_.size() && !isLineEnd(text_[pos_])) {
          ++pos_;
        }
        continue;
      }
      std::string key = readKey();
      skipBlanks();
      if (pos_ < text_.size() && (text_[pos_] == ':' || text_[pos_] == '=')) {
        ++pos_;
        skipBlanks();
      }
      std::string value = readValue();
      sink(std::move(key), std::move(value));
    }
  }

 private:
  [[noreturn]] void fail(std::string_view message) const {
    throw base::Error(
        base::sprintf("properties: Line %d: %s", lineAt(text_, entryStart_), message));
  }

  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) {
      ++pos_;
    }
  }

  std::string readKey() {
    std::string key;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (isBlank(c) || c == ':' || c == '=' || isLineEnd(c)) {
        break;
      }
      ++pos_;
      if (c == '\\') {
        readEscape(key);
      } else {
        key.push_back(c);
      }
    }
    return key;
  }

  std::string readValue() {
    std::string value;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (isLineEnd(c)) {
        break;
      }
      ++pos_;
      if (c != '\\') {
        value.push_back(c);
        continue;
      }
      if (pos_ < text_.size() && isLineEnd(text_[pos_])) {
        // A continuation: the line end goes, and so do the next line's leading blanks. Only one
        // line-end character is taken, so with CR LF the LF then ends the value.
        ++pos_;
        skipBlanks();
        continue;
      }
      readEscape(value);
    }
    return value;
  }

  // The character after a backslash, at pos_.
  void readEscape(std::string& out) {
    if (pos_ >= text_.size()) {
      fail("premature EOF");
    }
    char c = text_[pos_++];
    switch (c) {
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u': {
        char32_t rune = 0;
        for (int i = 0; i < 4; ++i) {
          int digit = pos_ < text_.size() ? base::hexDigitValue(text_[pos_]) : -1;
          if (digit < 0) {
            fail("invalid unicode literal");
          }
          rune = rune * 16 + static_cast<char32_t>(digit);
          ++pos_;
        }
        base::utf8::appendRune(out, rune);
        return;
      }
      default:
        // Blank, ":", "=" and every other character stand for themselves; the bytes of a
        // multi-byte character that follow are copied by the caller's loop.
        out.push_back(c);
        return;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t entryStart_ = 0;
};

// Expands the values of one file. Every name is resolved once and remembered together with the
// length of the longest chain of references beneath it, so a name used again costs a lookup and
// still counts its full depth.
class Expander {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;

  explicit Expander(const Values& values) : values_(values) {}

  // The value of the property `key`, expanded.
  const std::string& Expand(const std::string& key) {
    std::vector<std::string> chain;
    return resolve(key, chain).text;
  }

 private:
  struct Resolved {
    std::string text;
    std::size_t depth = 0;  // references in the longest chain beneath
  };

  // `chain` holds the names being resolved, outermost first.
  const Resolved& resolve(const std::string& name, std::vector<std::string>& chain) {
    for (const auto& seen : chain) {
      if (seen == name) {
        // Keys only: the values of a chain may hold the API key.
        throw base::Error("circular reference in:\n" + base::join(chain, "\n"));
      }
    }
    if (auto it = resolved_.find(name); it != resolved_.end()) {
      if (chain.size() + 1 + it->second.depth > kMaxExpansionDepth) {
        throw base::Error("expansion too deep");
      }
      return it->second;
    }
    chain.push_back(name);
    if (chain.size() > kMaxExpansionDepth) {
      throw base::Error("expansion too deep");
    }
    std::string value;
    if (auto it = values_.find(name); it != values_.end()) {
      value = it->second;
    } else if (const char* env = std::getenv(name.c_str()); env != nullptr) {
      value = env;
    }
    Resolved result = expandText(value, chain);
    chain.pop_back();
    return resolved_.emplace(name, std::move(result)).first->second;
  }

  Resolved expandText(const std::string& text, std::vector<std::string>& chain) {
    Resolved out;
    std::size_t from = 0;
    while (true) {
      std::size_t start = text.find("${", from);
      if (start == std::string::npos) {
        out.text.append(text, from);
        return out;
      }
      std::size_t end = text.find('}', start + 2);
      if (end == std::string::npos) {
        throw base::Error("malformed expression");
      }
      if (++references_ > kMaxReferences) {
        throw base::Error(base::sprintf("more than %d references to expand", kMaxReferences));
      }
      const Resolved& inner = resolve(text.substr(start + 2, end - start - 2), chain);
      addedBytes_ += inner.text.size();
      if (addedBytes_ > kMaxExpandedBytes) {
        throw base::Error(
            base::sprintf("references expand to more than %d bytes", kMaxExpandedBytes));
      }
      out.text.append(text, from, start - from);
      out.text += inner.text;
      out.depth = std::max(out.depth, inner.depth + 1);
      from = end + 1;
    }
  }

  const Values& values_;
  std::map<std::string, Resolved, std::less<>> resolved_;
  std::size_t references_ = 0;
  std::size_t addedBytes_ = 0;
};

}  // namespace

Properties Properties::Load(std::string_view text) {
  const std::string decoded = base::utf8::sanitize(text);
  Properties properties;
  Parser(decoded).Run([&properties](std::string key, std::string value) {
    properties.set(std::move(key), std::move(value));
  });
  Expander expander(properties.values_);
  for (const auto& key : properties.keys_) {
    properties.expanded_[key] = expander.Expand(key);
  }
  return properties;
}

void Properties::set(std::string key, std::string value) {
  auto it = values_.find(key);
  if (it != values_.end()) {
    it->second = std::move(value);
    return;
  }
  keys_.push_back(key);
  values_.emplace(std::move(key), std::move(value));
}

std::optional<std::string> Properties::Raw(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::string> Properties::Get(std::string_view key) const {
  auto it = expanded_.find(key);
  if (it == expanded_.end()) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace keyvera::pkg::credentials
