#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Whether a string begins right at the reading point, no white space before it: the string is
  // then read by string() without looking further.
  bool atString() const { return p_ != end_ && *p_ == '"'; }

  // Objects: beginObject(), then nextMember() until it returns false at the closing brace; each
  // member's value is read (or skipped) before the next call. The key is valid until then.
  void beginObject();
  bool nextMember(std::string_view& key);
  // Arrays: beginArray(), then nextElement() before each element until it returns false.
  void beginArray();
  bool nextElement();
  // Elements still to come in the array being read, counted without reading them (a hint for
  // reserving: it does not check the syntax). It reads the rest of the array's text.
  std::size_t remainingElements() const;
  // Bytes of the text read so far, and bytes after them: what a caller may weigh before
  // counting ahead.
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t bytesLeft() const { return static_cast<std::size_t>(end_ - p_); }
  // Objects and arrays open around the reading point: 1 inside a top-level array.
  int depth() const { return depth_; }

  // Reads over one value of any kind, checking its syntax.
  void skip();
  // One value's text exactly as it stands (its syntax checked).
  std::string_view raw();
  // The same, telling in `plain` whether the value is a string whose text between the quotes is
  // its content (no escapes, nothing replaced).
  std::string_view raw(bool& plain);
  // One value as a generic value whose objects are sorted by name (a repeated member keeps its
  // last value).
  nlohmann::json generic();

  // Whether a syntax error was thrown: a reader that fails on a value's type asks a fresh reader
  // over the text for syntax errors, which take precedence, as they do for the service's decoder.
  bool failedOnSyntax() const { return syntaxError_; }

 private:
  [[noreturn]] void fail(const std::string& message);
  // The reasons of the inline readers below, kept out of line.
  [[noreturn]] void failValue();
  [[noreturn]] void failAfter(const char* what);
  [[noreturn]] void failKey();
  [[noreturn]] void failColon();
  [[noreturn]] void failDepth();
  void skipSpace();
  // peek() where white space or a bad byte stands at the reading point.
  Kind peekAfterSpace();
  char next();
  void enter();
  // Reads the bracket that opens an object or an array.
  void open(char bracket);
  void literal(std::string_view word);
  void scanNumber(Number* out);
  void scanString(bool key);
  void scanSpecial(const char* start, bool key);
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

namespace json_detail {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
inline constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 0x80; ++b) {
    table[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  }
  return table;
}();

// A mask of the bytes of `w` (in memory order) that are not plain, that is control bytes, bytes
// from 0x80, quotes and backslashes. A mask's lowest flag is always a true one (a false flag only
// comes from a borrow out of a true one below it).
constexpr std::uint64_t notPlainMask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  const auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return (w & kHigh) | below20 | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'));
}

// The first byte from `p` that is not plain, or `end`. Strings are most of an answer's text, so
// they are scanned sixteen bytes at a time where the processor can, else eight.
inline const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, those below the space are the control bytes and every byte from 0x80.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) {
      return p + std::countr_zero(static_cast<unsigned>(mask));
    }
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (const std::uint64_t mask = notPlainMask(w); mask != 0) {
        return p + std::countr_zero(mask) / 8;
      }
      p += 8;
    }
  }
  while (p != end && kPlain[static_cast<unsigned char>(*p)]) {
    ++p;
  }
  return p;
}

// The kind of value each first byte begins, or kNone.
inline constexpr std::uint8_t kNone = 0xff;
inline constexpr std::array<std::uint8_t, 256> kValueKind = [] {
  using Kind = JsonReader::Kind;
  std::array<std::uint8_t, 256> table{};
  table.fill(kNone);
  const auto set = [&](char c, Kind k) {
    table[static_cast<unsigned char>(c)] = static_cast<std::uint8_t>(k);
  };
  set('{', Kind::Object);
  set('[', Kind::Array);
  set('"', Kind::String);
  set('t', Kind::Boolean);
  set('f', Kind::Boolean);
  set('n', Kind::Null);
  set('-', Kind::Number);
  for (char c = '0'; c <= '9'; ++c) {
    set(c, Kind::Number);
  }
  return table;
}();

}  // namespace json_detail

// The readers below run for every token of an answer, so they are inline; what they report on
// failure is built out of line.

inline void JsonReader::skipSpace() {
  // Anything above the space is not white space: one comparison for most tokens.
  while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
         (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
    ++p_;
  }
}

// The next character after white space; the end of the text is an error here.
inline char JsonReader::next() {
  skipSpace();
  if (p_ == end_) {
    fail("unexpected end of JSON input");
  }
  return *p_;
}

inline JsonReader::Kind JsonReader::peek() {
  // Compact answers put a value's first byte right here: no white space to skip.
  if (p_ != end_) [[likely]] {
    if (const std::uint8_t kind = json_detail::kValueKind[static_cast<unsigned char>(*p_)];
        kind != json_detail::kNone) [[likely]] {
      return static_cast<Kind>(kind);
    }
  }
  return peekAfterSpace();
}

// p_ is at the opening quote.
inline void JsonReader::scanString(bool key) {
  ++p_;
  const char* start = p_;
  p_ = json_detail::skipPlain(p_, end_);
  if (p_ != end_ && *p_ == '"') {
    text_ = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return;
  }
  scanSpecial(start, key);
}

inline std::string_view JsonReader::string() {
  // Callers mostly peek first, which leaves the reader at the quote.
  if ((p_ == end_ || *p_ != '"') && peek() != Kind::String) {
    failValue();
  }
  scanString(false);
  return text_;
}

inline void JsonReader::enter() {
  // Answers never nest deeply; the limit keeps every recursive walk of a value far from the end
  // of the stack, whatever a peer sends.
  constexpr int kMaxDepth = 1000;
  if (++depth_ > kMaxDepth) {
    failDepth();
  }
}

inline void JsonReader::open(char bracket) {
  if (next() != bracket) {
    failValue();
  }
  enter();
  ++p_;
  fresh_ = true;
}

inline void JsonReader::beginObject() {
  open('{');
}

inline void JsonReader::beginArray() {
  open('[');
}

inline bool JsonReader::nextMember(std::string_view& key) {
  skipSpace();
  if (fresh_) {
    fresh_ = false;
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return false;
    }
  } else if (p_ != end_ && *p_ == ',') {
    ++p_;
    if (p_ == end_ || *p_ != '"') {
      skipSpace();
    }
  } else if (p_ != end_ && *p_ == '}') {
    ++p_;
    --depth_;
    return false;
  } else {
    failAfter("object key:value pair");
  }
  if (p_ == end_ || *p_ != '"') {
    failKey();
  }
  scanString(true);
  key = text_;
  if (p_ == end_ || *p_ != ':') {
    skipSpace();
    if (p_ == end_ || *p_ != ':') {
      failColon();
    }
  }
  ++p_;
  return true;
}

inline bool JsonReader::nextElement() {
  skipSpace();
  if (fresh_) {
    fresh_ = false;
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return false;
    }
    return true;
  }
  if (p_ != end_ && *p_ == ',') {
    ++p_;
    return true;
  }
  if (p_ != end_ && *p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  failAfter("array element");
}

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
