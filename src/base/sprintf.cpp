#include "base/sprintf.hpp"

#include <algorithm>

#include "base/floats.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace keyvera::base {

FormatArg::FormatArg(const std::exception_ptr& e) : kind_(Kind::kNil) {
  if (e) {
    kind_ = Kind::kError;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      owned_ = ex.what();
    } catch (...) {
      owned_ = "unknown error";
    }
    text_ = owned_;
  }
}

FormatArg::FormatArg(const FormatArg& other)
    : kind_(other.kind_),
      owned_(other.owned_),
      text_(other.owned_.empty() ? other.text_ : std::string_view(owned_)),
      signed_(other.signed_),
      unsigned_(other.unsigned_),
      float_(other.float_),
      list_(other.list_) {}

namespace {

struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  int width = -1;
  int precision = -1;
};

const char* typeName(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kText:
      return "string";
    case FormatArg::Kind::kSigned:
      return "int";
    case FormatArg::Kind::kUnsigned:
      return "uint";
    case FormatArg::Kind::kBool:
      return "bool";
    case FormatArg::Kind::kFloat:
      return "float64";
    case FormatArg::Kind::kError:
      return "*errors.errorString";
    case FormatArg::Kind::kNil:
      return "<nil>";
    case FormatArg::Kind::kTextList:
      return "[]string";
  }
  return "?";
}

// Pads to the width, counting code points as Go does.
void pad(std::string& out, const std::string& body, const Spec& spec, bool numeric) {
  const std::size_t len = utf8::runeCount(body);
  if (spec.width < 0 || len >= static_cast<std::size_t>(spec.width)) {
    out += body;
    return;
  }
  const std::size_t fill = static_cast<std::size_t>(spec.width) - len;
  if (spec.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && numeric) {
    // Zeros go after a sign.
    std::size_t signLen =
        (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, signLen);
    out.append(fill, '0');
    out += body.substr(signLen);
  } else if (spec.zero && !numeric) {
    out.append(fill, '0');
    out += body;
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string integerText(const FormatArg& a, int base, bool upper, const Spec& spec) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (a.kind() == FormatArg::Kind::kSigned) {
    const std::int64_t v = a.asSigned();
    negative = v < 0;
    magnitude = negative ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
  } else {
    magnitude = a.asUnsigned();
  }
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string body;
  do {
    body.insert(body.begin(), digits[magnitude % static_cast<unsigned>(base)]);
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  if (spec.precision >= 0 && body.size() < static_cast<std::size_t>(spec.precision)) {
    body.insert(0, static_cast<std::size_t>(spec.precision) - body.size(), '0');
  }
  if (spec.sharp && base == 16) {
    body.insert(0, upper ? "0X" : "0x");
  }
  if (negative) {
    body.insert(0, "-");
  } else if (spec.plus) {
    body.insert(0, "+");
  } else if (spec.space) {
    body.insert(0, " ");
  }
  return body;
}

// fmt's float verbs over formatFloat: %v is %g with the fewest digits; %e and %f default to six
// digits after the point. A sign is shown for negative values, or with + (blank with the space
// flag); zero padding goes between sign and digits, never into Inf or NaN; # keeps the point and,
// for %g, trailing zeros up to the precision (six when none is given).
void formatFloatVerb(std::string& out, double v, char verb, const Spec& spec) {
  const char format = verb == 'v' ? 'g' : verb;
  const int precision = spec.precision >= 0            ? spec.precision
                        : (verb == 'e' || verb == 'f') ? 6
                                                       : -1;
  std::string num = formatFloat(v, format, precision);
  if (num[0] != '-' && num[0] != '+') {
    num.insert(0, "+");
  }
  if (spec.space && num[0] == '+' && !spec.plus) {
    num[0] = ' ';
  }
  Spec padSpec = spec;
  padSpec.zero = spec.zero && !spec.minus;
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !spec.space && !spec.plus) {
      num.erase(0, 1);
    }
    padSpec.zero = false;
    pad(out, num, padSpec, false);
    return;
  }
  if (spec.sharp && verb != 'v') {
    int digits = format == 'g' ? (precision < 0 ? 6 : precision) : 0;
    std::string tail;
    bool point = false;
    bool nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        point = true;
      } else if (c == 'e') {
        tail = num.substr(i);
        num.erase(i);
        break;
      } else {
        nonzero = nonzero || c != '0';
        digits -= nonzero ? 1 : 0;
      }
    }
    if (!point) {
      if (num.size() == 2 && num[1] == '0') {
        --digits;
      }
      num.push_back('.');
    }
    if (digits > 0) {
      num.append(static_cast<std::size_t>(digits), '0');
    }
    num += tail;
  }
  if (!spec.plus && num[0] == '+') {
    num.erase(0, 1);
  }
  pad(out, num, padSpec, true);
}

std::string truncateRunes(std::string_view text, int precision) {
  if (precision < 0) {
    return std::string(text);
  }
  std::size_t i = 0;
  for (int n = 0; n < precision && i < text.size(); ++n) {
    i += utf8::decodeRune(text, i).size;
  }
  return std::string(text.substr(0, i));
}

std::string hexOfText(std::string_view text, bool upper, const Spec& spec) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (spec.space && i > 0) {
      out.push_back(' ');
    }
    if (spec.sharp && (spec.space || i == 0)) {
      out += upper ? "0X" : "0x";
    }
    const auto b = static_cast<unsigned char>(text[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::string defaultText(const FormatArg& a);

std::string listText(const FormatArg& a, bool quoted) {
  std::string out = "[";
  const auto& items = a.list();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out.push_back(' ');
    }
    out += quoted ? quote(items[i]) : items[i];
  }
  out.push_back(']');
  return out;
}

std::string defaultText(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kText:
    case FormatArg::Kind::kError:
      return std::string(a.text());
    case FormatArg::Kind::kSigned:
    case FormatArg::Kind::kUnsigned:
      return integerText(a, 10, false, Spec{});
    case FormatArg::Kind::kBool:
      return a.asUnsigned() ? "true" : "false";
    case FormatArg::Kind::kFloat:
      return formatFloat(a.asFloat(), 'g', -1);
    case FormatArg::Kind::kNil:
      return "<nil>";
    case FormatArg::Kind::kTextList:
      return listText(a, false);
  }
  return {};
}

std::string badVerb(char verb, const FormatArg& a) {
  std::string out = "%!";
  out.push_back(verb);
  out += "(";
  if (a.kind() == FormatArg::Kind::kNil) {
    out += "<nil>";
  } else {
    out += typeName(a);
    out += "=" + defaultText(a);
  }
  out += ")";
  return out;
}

void formatOne(std::string& out, char verb, const Spec& spec, const FormatArg& a) {
  using Kind = FormatArg::Kind;
  const bool integer = a.kind() == Kind::kSigned || a.kind() == Kind::kUnsigned;
  switch (verb) {
    case 'v':
      if (a.kind() == Kind::kFloat) {
        formatFloatVerb(out, a.asFloat(), verb, spec);
      } else if (integer) {
        pad(out, integerText(a, 10, false, spec), spec, true);
      } else {
        pad(out, defaultText(a), spec, false);
      }
      return;
    case 's':
      if (a.kind() == Kind::kText || a.kind() == Kind::kError) {
        pad(out, truncateRunes(a.text(), spec.precision), spec, false);
      } else if (a.kind() == Kind::kTextList) {
        pad(out, listText(a, false), spec, false);
      } else {
        out += badVerb(verb, a);
      }
      return;
    case 'q':
      if (a.kind() == Kind::kText || a.kind() == Kind::kError) {
        pad(out, quote(truncateRunes(a.text(), spec.precision)), spec, false);
      } else if (a.kind() == Kind::kTextList) {
        pad(out, listText(a, true), spec, false);
      } else if (integer) {
        std::string rune;
        utf8::appendRune(rune, static_cast<char32_t>(a.asUnsigned() | a.asSigned()));
        std::string quoted = quote(rune);
        quoted.front() = '\'';
        quoted.back() = '\'';
        pad(out, quoted, spec, false);
      } else {
        out += badVerb(verb, a);
      }
      return;
    case 'd':
      if (integer) {
        pad(out, integerText(a, 10, false, spec), spec, true);
      } else {
        out += badVerb(verb, a);
      }
      return;
    case 'x':
    case 'X':
      if (integer) {
        pad(out, integerText(a, 16, verb == 'X', spec), spec, true);
      } else if (a.kind() == Kind::kText || a.kind() == Kind::kError) {
        pad(out, hexOfText(a.text(), verb == 'X', spec), spec, false);
      } else {
        out += badVerb(verb, a);
      }
      return;
    case 't':
      if (a.kind() == Kind::kBool) {
        pad(out, defaultText(a), spec, false);
      } else {
        out += badVerb(verb, a);
      }
      return;
    case 'c':
      if (integer) {
        std::string rune;
        utf8::appendRune(rune, static_cast<char32_t>(a.asUnsigned() | a.asSigned()));
        pad(out, rune, spec, false);
      } else {
        out += badVerb(verb, a);
      }
      return;
    case 'f':
    case 'e':
    case 'g':
      if (a.kind() == Kind::kFloat) {
        formatFloatVerb(out, a.asFloat(), verb, spec);
      } else {
        out += badVerb(verb, a);
      }
      return;
    default:
      out += badVerb(verb, a);
  }
}

// Reads a width or precision at format[i] into `value` (left as it is when there are no digits).
// As Go's fmt does, a number that grows past a million before its last digit is refused (false):
// the directive then ends the formatting with %!(NOVERB), so widths and precisions stay below
// ten million and the arithmetic cannot overflow.
bool readNumber(std::string_view format, std::size_t& i, int& value) {
  constexpr int kMax = 1000000;
  int n = 0;
  bool any = false;
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    if (n > kMax) {
      i = format.size();
      return false;
    }
    n = n * 10 + (format[i] - '0');
    any = true;
  }
  if (any) {
    value = n;
  }
  return true;
}

}  // namespace

std::string vsprintf(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    Spec spec;
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '-') {
        spec.minus = true;
      } else if (f == '+') {
        spec.plus = true;
      } else if (f == '#') {
        spec.sharp = true;
      } else if (f == '0') {
        spec.zero = true;
      } else if (f == ' ') {
        spec.space = true;
      } else {
        break;
      }
    }
    bool tooLarge = !readNumber(format, i, spec.width);
    if (!tooLarge && i + 1 < format.size() && format[i] == '.') {
      ++i;
      tooLarge = !readNumber(format, i, spec.precision);
      spec.precision = std::max(spec.precision, 0);
    }
    if (tooLarge || i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[i++];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    formatOne(out, verb, spec, *next++);
  }
  if (next != args.end()) {
    out += "%!(EXTRA ";
    for (bool first = true; next != args.end(); ++next, first = false) {
      if (!first) {
        out += ", ";
      }
      out += typeName(*next);
      out += "=" + defaultText(*next);
    }
    out += ")";
  }
  return out;
}

std::string vsprint(std::initializer_list<FormatArg> args) {
  std::string out;
  bool previousText = true;
  bool first = true;
  for (const FormatArg& a : args) {
    const bool isText = a.kind() == FormatArg::Kind::kText;
    if (!first && !isText && !previousText) {
      out.push_back(' ');
    }
    out += defaultText(a);
    previousText = isText;
    first = false;
  }
  return out;
}

}  // namespace keyvera::base
