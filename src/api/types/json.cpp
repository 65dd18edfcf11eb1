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

JsonReader::Kind JsonReader::peekAfterSpace() {
  skipSpace();
  if (p_ != end_) {
    if (const std::uint8_t kind = json_detail::kValueKind[static_cast<unsigned char>(*p_)];
        kind != json_detail::kNone) {
      return static_cast<Kind>(kind);
    }
  }
  failValue();
}

void JsonReader::failValue() {
  if (p_ == end_) {
    fail("unexpected end of JSON input");
  }
  fail("invalid character " + describe(*p_) + " looking for beginning of value");
}

void JsonReader::failAfter(const char* what) {
  if (p_ == end_) {
    fail("unexpected end of JSON input");
  }
  fail("invalid character " + describe(*p_) + " after " + what);
}

void JsonReader::failKey() {
  if (p_ == end_) {
    fail("unexpected end of JSON input");
  }
  fail("invalid character " + describe(*p_) + " looking for beginning of object key string");
}

void JsonReader::failColon() {
  if (p_ == end_) {
    fail("unexpected end of JSON input");
  }
  fail("invalid character " + describe(*p_) + " after object key");
}

void JsonReader::failDepth() {
  fail("exceeded max depth");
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
    failValue();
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
  // The integer part's value is gathered on the way: most numbers are short integers, which
  // then need no conversion of their own.
  std::uint64_t whole = 0;
  const char* const digits = p_;
  if (*p_ == '0') {
    ++p_;
  } else if (digit(*p_)) {
    while (p_ != end_ && digit(*p_)) {
      whole = whole * 10 + static_cast<std::uint64_t>(*p_ - '0');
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
  // Up to 19 digits cannot overflow 64 bits.
  if (integral && p_ - digits <= 19) {
    if (*start == '-') {
      if (whole <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        n.i = -static_cast<std::int64_t>(whole);
        n.kind = NumberKind::Integer;
        if (out != nullptr) {
          *out = n;
        }
        return;
      }
    } else {
      n.u = whole;
      n.kind = NumberKind::Unsigned;
      if (out != nullptr) {
        *out = n;
      }
      return;
    }
  }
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

using json_detail::skipPlain;

// The rest of a string whose plain run from `start` ended at p_ on something but its closing
// quote. Strings are read the lenient way: invalid UTF-8 bytes and unpaired surrogate escapes
// become U+FFFD instead of failing the answer.
void JsonReader::scanSpecial(const char* start, bool key) {
  // Most texts are their own value: no escapes, valid UTF-8. Those are views into the text.
  for (;;) {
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
        p_ = skipPlain(p_ + d.size, end_);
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
  bool plain = false;
  return raw(plain);
}

std::string_view JsonReader::raw(bool& plain) {
  skipSpace();
  const char* start = p_;
  if (p_ != end_ && *p_ == '"') {
    scanString(false);
    plain = text_.data() == start + 1 && text_.size() == static_cast<std::size_t>(p_ - start) - 2;
  } else {
    plain = false;
    skip();
  }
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
