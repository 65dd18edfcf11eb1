#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// JSON text as the service and its other clients write and read it.
namespace keyvera::api::types {

// Records are built as ordered objects so that members keep their declared order.
using Json = nlohmann::ordered_json;

// Appends `text` as a JSON string: \" \\ \b \f \n \r \t, \u00XX for other control characters,
// \u2028 and \u2029 escaped, invalid UTF-8 written as \ufffd; <, > and & stay as they are.
void appendJsonString(std::string& out, std::string_view text);
// Shortest text that reads back as the same double: plain decimal for magnitudes in [1e-6, 1e21),
// exponent form (1e+21, 1e-7) outside. NaN and infinities cannot be written: base::Error.
void appendJsonFloat(std::string& out, double value);

// Compact JSON text of a value, members in the value's own order (an ordered_json keeps its
// insertion order, an nlohmann::json is sorted by name). Throws base::Error for values that have
// no JSON text. Use it rather than nlohmann's dump(), which throws on invalid UTF-8.
template <class BasicJson>
void appendJson(std::string& out, const BasicJson& value);

template <class BasicJson>
std::string dumpJson(const BasicJson& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

// A pull reader over one JSON text: values are read in the order they stand, straight into
// their targets, so that decoding needs no memory beyond the text and what it is decoded into.
// Texts that need no unescaping or repair are handed out as views into the text, which must
// outlive the reader. Syntax errors throw base::Error with "invalid JSON: " and the reason.
class JsonReader {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
  enum class NumberKind : std::uint8_t { Unsigned, Integer, Float };

  // Integers stay exact: non-negative ones as unsigned, negative ones as signed; only those
  // beyond 64 bits become floating point.
  struct Number {
    NumberKind kind = NumberKind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };

  explicit JsonReader(std::string_view text);

  // The kind of the next value, after white space; the reader stays before it.
  Kind peek();
  // Nothing but white space left.
  bool atEnd();
  // Fails unless nothing but white space is left.
  void expectEnd();

  void null();
  bool boolean();
  Number number();
  // Valid until the next text is read.
  std::string_view string();

  // Objects: beginObject(), then nextMember() until it returns false at the closing brace; each
  // member's value is read (or skipped) before the next call. The key is valid until then.
  void beginObject();
  bool nextMember(std::string_view& key);
  // Arrays: beginArray(), then nextElement() before each element until it returns false.
  void beginArray();
  bool nextElement();
  // Elements still to come in the array being read, counted without reading them (a hint for
  // reserving: it does not check the syntax).
  std::size_t remainingElements() const;

  // Reads over one value of any kind, checking its syntax.
  void skip();
  // One value's text exactly as it stands (its syntax checked).
  std::string_view raw();
  // One value as a generic value whose objects are sorted by name (a repeated member keeps its
  // last value).
  nlohmann::json generic();

  // Whether a syntax error was thrown: a reader that fails on a value's type asks a fresh reader
  // over the text for syntax errors, which take precedence, as they do for the service's decoder.
  bool failedOnSyntax() const { return syntaxError_; }

 private:
  [[noreturn]] void fail(const std::string& message);
  void skipSpace();
  char next();
  void enter();
  void literal(std::string_view word);
  void scanNumber(Number* out);
  void scanString(bool key);
  void unescape(std::string& out);
  long hex4();
  void unicodeEscape(std::string& out);
  bool afterMember(char close, const char* what);
  nlohmann::json genericValue();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool syntaxError_ = false;
  // Between beginObject() or beginArray() and the first nextMember() or nextElement().
  bool fresh_ = false;
  std::string_view text_;  // the last text read
  std::string scratch_;    // texts that needed unescaping
  std::string keyScratch_;
};

// Parses a whole JSON text into a generic value whose objects are sorted by member name. Invalid
// UTF-8 and unpaired surrogate escapes inside strings read as U+FFFD instead of failing; syntax
// errors and trailing data throw base::Error.
nlohmann::json parseJson(std::string_view text);
// Reads the first JSON value of `text` and ignores whatever follows it, as a stream decoder does;
// nullopt when the text holds nothing but white space. Syntax errors throw base::Error.
std::optional<nlohmann::json> parseFirstJson(std::string_view text);

template <class BasicJson>
void appendJson(std::string& out, const BasicJson& value) {
  using Type = typename BasicJson::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
    case Type::number_unsigned: {
      char buffer[24];
      std::to_chars_result r{};
      if (value.type() == Type::number_unsigned) {
        r = std::to_chars(buffer, buffer + sizeof buffer,
                          value.template get<typename BasicJson::number_unsigned_t>());
      } else {
        r = std::to_chars(buffer, buffer + sizeof buffer,
                          value.template get<typename BasicJson::number_integer_t>());
      }
      out.append(buffer, r.ptr);
      return;
    }
    case Type::number_float:
      appendJsonFloat(out, value.template get<double>());
      return;
    case Type::string:
      appendJsonString(out, value.template get_ref<const typename BasicJson::string_t&>());
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        appendJson(out, item);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) {
          out += ',';
        }
        first = false;
        appendJsonString(out, it.key());
        out += ':';
        appendJson(out, it.value());
      }
      out += '}';
      return;
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  out += "null";
}

}  // namespace keyvera::api::types
