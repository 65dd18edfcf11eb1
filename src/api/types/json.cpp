#include "api/types/json.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"

namespace keyvera::api::types {

namespace {

// Answers never nest deeply; the limit keeps every recursive walk of a value far from the end of
// the stack, whatever a peer sends.
constexpr int kMaxDepth = 1000;

std::string describe(char c) {
  if (c == '\'') {
    return "'\\''";
  }
  if (c == '"') {
    return "'\"'";
  }
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x20 || b >= 0x7f) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "'\\x%02x'", static_cast<unsigned char>(c));
    return buffer;
  }
  return std::string("'") + c + "'";
}

}  // namespace

JsonReader::JsonReader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

void JsonReader::fail(const std::string& message) {
  syntaxError_ = true;
  throw base::Error("invalid JSON: " + message);
}

// Both are called before every token, so they are kept inline here.
inline void JsonReader::skipSpace() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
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

void JsonReader::enter() {
  if (++depth_ > kMaxDepth) {
    fail("exceeded max depth");
  }
}

JsonReader::Kind JsonReader::peek() {
  switch (next()) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Boolean;
    case 'n':
      return Kind::Null;
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
        return Kind::Number;
      }
      fail("invalid character " + describe(*p_) + " looking for beginning of value");
  }
}

bool JsonReader::atEnd() {
  skipSpace();
  return p_ == end_;
}

void JsonReader::expectEnd() {
  if (!atEnd()) {
    fail("invalid character " + describe(*p_) + " after top-level value");
  }
}

void JsonReader::literal(std::string_view word) {
  for (const char expected : word) {
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    if (*p_ != expected) {
      fail("invalid character " + describe(*p_) + " in literal " + std::string(word) +
           " (expecting " + describe(expected) + ")");
    }
    ++p_;
  }
}

void JsonReader::null() {
  peek();
  literal("null");
}

bool JsonReader::boolean() {
  if (peek() != Kind::Boolean) {
    fail("invalid character " + describe(*p_) + " looking for beginning of value");
  }
  if (*p_ == 't') {
    literal("true");
    return true;
  }
  literal("false");
  return false;
}

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

JsonReader::Number JsonReader::number() {
  peek();
  Number n;
  scanNumber(&n);
  return n;
}

// p_ is at the number's first character; `out` may be null to only read over it.
void JsonReader::scanNumber(Number* out) {
  const char* start = p_;
  bool integral = true;
  if (*p_ == '-') {
    ++p_;
  }
  if (p_ == end_) {
    fail("unexpected end of JSON input");
  }
  if (*p_ == '0') {
    ++p_;
  } else if (digit(*p_)) {
    while (p_ != end_ && digit(*p_)) {
      ++p_;
    }
  } else {
    fail("invalid character " + describe(*p_) + " in numeric literal");
  }
  if (p_ != end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    if (!digit(*p_)) {
      fail("invalid character " + describe(*p_) + " after decimal point in numeric literal");
    }
    while (p_ != end_ && digit(*p_)) {
      ++p_;
    }
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      ++p_;
    }
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    if (!digit(*p_)) {
      fail("invalid character " + describe(*p_) + " in exponent of numeric literal");
    }
    while (p_ != end_ && digit(*p_)) {
      ++p_;
    }
  }
  Number n;
  if (integral) {
    if (*start == '-') {
      auto r = std::from_chars(start, p_, n.i);
      if (r.ec == std::errc() && r.ptr == p_) {
        n.kind = NumberKind::Integer;
        if (out != nullptr) {
          *out = n;
        }
        return;
      }
    } else {
      auto r = std::from_chars(start, p_, n.u);
      if (r.ec == std::errc() && r.ptr == p_) {
        n.kind = NumberKind::Unsigned;
        if (out != nullptr) {
          *out = n;
        }
        return;
      }
    }
  }
  auto r = std::from_chars(start, p_, n.d);
  if (r.ec != std::errc() || r.ptr != p_) {
    fail("number " + std::string(start, p_) + " out of range");
  }
  n.kind = NumberKind::Float;
  if (out != nullptr) {
    *out = n;
  }
}

long JsonReader::hex4() {
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    const int h = base::hexDigitValue(*p_);
    if (h < 0) {
      fail("invalid character " + describe(*p_) + " in \\u hexadecimal character escape");
    }
    unit = unit * 16 + h;
    ++p_;
  }
  return unit;
}

// A \u escape: p_ is just after "\u".
void JsonReader::unicodeEscape(std::string& out) {
  long unit = hex4();
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A high surrogate counts only when a low one follows; otherwise it reads as U+FFFD and
    // what follows is read on its own.
    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      long low = 0;
      bool hex = true;
      for (int i = 2; i < 6; ++i) {
        const int h = base::hexDigitValue(p_[i]);
        hex = hex && h >= 0;
        low = low * 16 + (h < 0 ? 0 : h);
      }
      if (hex && low >= 0xDC00 && low <= 0xDFFF) {
        p_ += 6;
        base::utf8::appendRune(
            out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        return;
      }
    }
    base::utf8::appendRune(out, base::utf8::kRuneError);
    return;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    base::utf8::appendRune(out, base::utf8::kRuneError);
    return;
  }
  base::utf8::appendRune(out, static_cast<char32_t>(unit));
}

namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 0x80; ++b) {
    table[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  }
  return table;
}();

bool plain(char c) {
  return kPlain[static_cast<unsigned char>(c)];
}

// Strings are most of an answer's text, so they are scanned eight bytes at a time: a mask of
// the bytes of `w` (in memory order) that are not plain, that is control bytes, bytes from 0x80,
// quotes and backslashes. A mask's lowest flag is always a true one (a false flag only comes
// from a borrow out of a true one below it).
constexpr std::uint64_t notPlainMask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  const auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return (w & kHigh) | below20 | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'));
}

// The first byte from `p` that is not plain, or `end`.
inline const char* skipPlain(const char* p, const char* end) {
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
  while (p != end && plain(*p)) {
    ++p;
  }
  return p;
}

}  // namespace

// p_ is at the opening quote. Strings are read the lenient way: invalid UTF-8 bytes and unpaired
// surrogate escapes become U+FFFD instead of failing the answer.
void JsonReader::scanString(bool key) {
  ++p_;
  // Most texts are their own value: no escapes, valid UTF-8. Those are views into the text.
  const char* start = p_;
  for (;;) {
    p_ = skipPlain(p_, end_);
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    const auto b = static_cast<unsigned char>(*p_);
    if (b == '"') {
      text_ = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return;
    }
    if (b >= 0x80) {
      const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
      const base::utf8::Decoded d = base::utf8::decodeRune(rest, 0);
      if (!(d.rune == base::utf8::kRuneError && d.size == 1)) {
        p_ += d.size;
        continue;
      }
    }
    break;
  }
  std::string& out = key ? keyScratch_ : scratch_;
  out.assign(start, p_);
  unescape(out);
  text_ = out;
}

// The rest of a string that holds escapes or invalid bytes, up to and past its closing quote.
void JsonReader::unescape(std::string& out) {
  for (;;) {
    const char* run = p_;
    p_ = skipPlain(p_, end_);
    out.append(run, p_);
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    const auto b = static_cast<unsigned char>(*p_);
    if (b == '"') {
      ++p_;
      return;
    }
    if (b < 0x20) {
      fail("invalid character " + describe(*p_) + " in string literal");
    }
    if (b >= 0x80) {
      const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
      const base::utf8::Decoded d = base::utf8::decodeRune(rest, 0);
      if (d.rune == base::utf8::kRuneError && d.size == 1) {
        base::utf8::appendRune(out, base::utf8::kRuneError);
      } else {
        out.append(p_, d.size);
      }
      p_ += d.size;
      continue;
    }
    ++p_;  // backslash
    if (p_ == end_) {
      fail("unexpected end of JSON input");
    }
    const char e = *p_++;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        unicodeEscape(out);
        break;
      default:
        --p_;
        fail("invalid character " + describe(e) + " in string escape code");
    }
  }
}

std::string_view JsonReader::string() {
  if (peek() != Kind::String) {
    fail("invalid character " + describe(*p_) + " looking for beginning of value");
  }
  scanString(false);
  return text_;
}

void JsonReader::beginObject() {
  if (next() != '{') {
    fail("invalid character " + describe(*p_) + " looking for beginning of value");
  }
  enter();
  ++p_;
  fresh_ = true;
}

void JsonReader::beginArray() {
  if (next() != '[') {
    fail("invalid character " + describe(*p_) + " looking for beginning of value");
  }
  enter();
  ++p_;
  fresh_ = true;
}

// After a member or element: true for a comma, false (and the container left) for `close`.
bool JsonReader::afterMember(char close, const char* what) {
  const char c = next();
  ++p_;
  if (c == close) {
    --depth_;
    return false;
  }
  if (c != ',') {
    --p_;
    fail("invalid character " + describe(c) + " after " + what);
  }
  return true;
}

bool JsonReader::nextMember(std::string_view& key) {
  if (fresh_) {
    fresh_ = false;
    if (next() == '}') {
      ++p_;
      --depth_;
      return false;
    }
  } else if (!afterMember('}', "object key:value pair")) {
    return false;
  }
  if (next() != '"') {
    fail("invalid character " + describe(*p_) + " looking for beginning of object key string");
  }
  scanString(true);
  key = text_;
  if (next() != ':') {
    fail("invalid character " + describe(*p_) + " after object key");
  }
  ++p_;
  return true;
}

bool JsonReader::nextElement() {
  if (fresh_) {
    fresh_ = false;
    if (next() == ']') {
      ++p_;
      --depth_;
      return false;
    }
    return true;
  }
  return afterMember(']', "array element");
}

std::size_t JsonReader::remainingElements() const {
  std::size_t count = 0;
  int depth = 0;
  for (const char* q = p_; q != end_; ++q) {
    switch (*q) {
      case '"':
        for (++q; q != end_ && *q != '"'; ++q) {
          if (*q == '\\' && q + 1 != end_) {
            ++q;
          }
        }
        if (q == end_) {
          return count;
        }
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (depth == 0) {
          return count;
        }
        --depth;
        break;
      case ',':
        count += depth == 0 ? 1 : 0;
        break;
      default:
        break;
    }
  }
  return count;
}

void JsonReader::skip() {
  switch (peek()) {
    case Kind::Null:
      literal("null");
      return;
    case Kind::Boolean:
      literal(*p_ == 't' ? "true" : "false");
      return;
    case Kind::Number:
      scanNumber(nullptr);
      return;
    case Kind::String:
      scanString(false);
      return;
    case Kind::Array:
      beginArray();
      while (nextElement()) {
        skip();
      }
      return;
    case Kind::Object: {
      beginObject();
      std::string_view key;
      while (nextMember(key)) {
        skip();
      }
      return;
    }
  }
}

std::string_view JsonReader::raw() {
  skipSpace();
  const char* start = p_;
  skip();
  return std::string_view(start, static_cast<std::size_t>(p_ - start));
}

nlohmann::json JsonReader::generic() {
  switch (peek()) {
    case Kind::Null:
      literal("null");
      return nlohmann::json(nullptr);
    case Kind::Boolean:
      return nlohmann::json(boolean());
    case Kind::Number: {
      const Number n = number();
      switch (n.kind) {
        case NumberKind::Unsigned:
          return nlohmann::json(n.u);
        case NumberKind::Integer:
          return nlohmann::json(n.i);
        case NumberKind::Float:
          break;
      }
      return nlohmann::json(n.d);
    }
    case Kind::String:
      scanString(false);
      return nlohmann::json(std::string(text_));
    case Kind::Array: {
      nlohmann::json result(nlohmann::json::value_t::array);
      auto& items = *result.get_ptr<nlohmann::json::array_t*>();
      beginArray();
      while (nextElement()) {
        items.push_back(generic());
      }
      return result;
    }
    case Kind::Object: {
      nlohmann::json result(nlohmann::json::value_t::object);
      auto& members = *result.get_ptr<nlohmann::json::object_t*>();
      beginObject();
      std::string_view key;
      while (nextMember(key)) {
        std::string name(key);
        members.insert_or_assign(std::move(name), generic());
      }
      return result;
    }
  }
  return nlohmann::json(nullptr);
}

void appendJsonString(std::string& out, std::string_view text) {
  base::appendJsonString(out, text, false);
}

void appendJsonFloat(std::string& out, double value) {
  if (std::isnan(value) || std::isinf(value)) {
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    throw base::Error("json: unsupported value: " + std::string(buffer, r.ptr));
  }
  char buffer[64];
  const double magnitude = std::fabs(value);
  std::to_chars_result r{};
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, r.ptr);
    // One exponent digit where it suffices: 1e-07 becomes 1e-7.
    const std::size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
    out += text;
    return;
  }
  // Plain decimal from the shortest digits, padded with zeros: 2^64 is 18446744073709552000, as
  // the service's other clients write it, not its exact expansion.
  r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') {
      digits += c;
    }
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

nlohmann::json parseJson(std::string_view text) {
  JsonReader reader(text);
  nlohmann::json value = reader.generic();
  reader.expectEnd();
  return value;
}

std::optional<nlohmann::json> parseFirstJson(std::string_view text) {
  JsonReader reader(text);
  if (reader.atEnd()) {
    return std::nullopt;
  }
  return reader.generic();
}

}  // namespace keyvera::api::types
