#include "base/floats.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace keyvera::base {

namespace {

// A decimal value 0.d1d2d3... x 10^point with no trailing zeros in `digits`; zero has no digits.
struct Decimal {
  std::string digits;
  int point = 0;
};

// The exact expansion of a double has at most 767 significant digits and 1074 digits after the
// point, so asking the converter for more only adds zeros, which the formatting adds itself.
constexpr int kMaxSignificant = 800;
constexpr int kMaxFraction = 1100;

// Reads the converter's text: [-]d[.ddd][e(+|-)dd] or [-]ddd[.ddd].
Decimal readDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
  }
  int exponent = 0;
  const std::size_t e = text.find('e');
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    const bool negative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) {
      exp.remove_prefix(1);
    }
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
    exponent = negative ? -exponent : exponent;
    text = text.substr(0, e);
  }
  const std::size_t dot = text.find('.');
  const int integerDigits = static_cast<int>(dot == std::string_view::npos ? text.size() : dot);
  Decimal d;
  d.digits.reserve(text.size());
  for (char c : text) {
    if (c != '.') {
      d.digits.push_back(c);
    }
  }
  const std::size_t first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    d.digits.clear();
    return d;
  }
  d.digits.erase(0, first);
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  d.point = integerDigits - static_cast<int>(first) + exponent;
  return d;
}

// The digits of |value| rounded as the format and precision ask (precision -1: the fewest).
Decimal digitsOf(double value, char format, int precision) {
  std::array<char, kMaxFraction + 330> buffer{};
  char* const begin = buffer.data();
  char* const end = begin + buffer.size();
  std::to_chars_result r{};
  const double magnitude = std::fabs(value);
  if (precision < 0) {
    r = std::to_chars(begin, end, magnitude, std::chars_format::scientific);
  } else if (format == 'f') {
    r = std::to_chars(begin, end, magnitude, std::chars_format::fixed,
                      std::min(precision, kMaxFraction));
  } else {
    // 'e' keeps precision digits after the first, 'g' precision digits in all.
    const int after = format == 'e' ? precision : std::max(precision, 1) - 1;
    r = std::to_chars(begin, end, magnitude, std::chars_format::scientific,
                      std::min(after, kMaxSignificant));
  }
  return readDecimal(std::string_view(begin, static_cast<std::size_t>(r.ptr - begin)));
}

char digitAt(const Decimal& d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)]
                                                         : '0';
}

// -d.ddddde(+|-)dd with `precision` digits after the point.
void appendExponentForm(std::string& out, const Decimal& d, int precision, char e) {
  out.push_back(digitAt(d, 0));
  if (precision > 0) {
    out.push_back('.');
    const int available = std::min(static_cast<int>(d.digits.size()), precision + 1);
    for (int i = 1; i < available; ++i) {
      out.push_back(d.digits[static_cast<std::size_t>(i)]);
    }
    out.append(static_cast<std::size_t>(precision + 1 - std::max(available, 1)), '0');
  }
  out.push_back(e);
  int exp = d.digits.empty() ? 0 : d.point - 1;
  out.push_back(exp < 0 ? '-' : '+');
  exp = std::abs(exp);
  if (exp < 10) {
    out.push_back('0');
  }
  out += std::to_string(exp);
}

// -ddd.ddd with `precision` digits after the point.
void appendPlainForm(std::string& out, const Decimal& d, int precision) {
  if (d.point > 0) {
    for (int i = 0; i < d.point; ++i) {
      out.push_back(digitAt(d, i));
    }
  } else {
    out.push_back('0');
  }
  if (precision > 0) {
    out.push_back('.');
    out.reserve(out.size() + static_cast<std::size_t>(precision));
    for (int i = 0; i < precision; ++i) {
      out.push_back(digitAt(d, d.point + i));
    }
  }
}

}  // namespace

std::string formatFloat(double value, char format, int precision) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  const bool upper = format == 'E' || format == 'G';
  const char lower = upper ? static_cast<char>(format - 'A' + 'a') : format;
  const bool shortest = precision < 0;
  const Decimal d = digitsOf(value, lower, precision);
  const int nd = static_cast<int>(d.digits.size());
  if (shortest) {
    precision = lower == 'e' ? std::max(nd - 1, 0) : lower == 'f' ? std::max(nd - d.point, 0) : nd;
  } else if (lower == 'g' && precision == 0) {
    precision = 1;
  }
  std::string out;
  if (std::signbit(value)) {
    out.push_back('-');
  }
  const char e = upper ? 'E' : 'e';
  switch (lower) {
    case 'e':
      appendExponentForm(out, d, precision, e);
      return out;
    case 'f':
      appendPlainForm(out, d, precision);
      return out;
    case 'g': {
      int eprec = precision;
      if (eprec > nd && nd >= d.point) {
        eprec = nd;
      }
      if (shortest) {
        eprec = 6;
      }
      const int exp = d.point - 1;
      if (exp < -4 || exp >= eprec) {
        appendExponentForm(out, d, std::min(precision, nd) - 1, e);
        return out;
      }
      appendPlainForm(out, d, std::max((precision > d.point ? nd : precision) - d.point, 0));
      return out;
    }
    default:
      return "%" + std::string(1, format);
  }
}

std::string formatFloatJson(double value) {
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  std::string out = formatFloat(value, exponent ? 'e' : 'f', -1);
  // e-07 becomes e-7, as the encoder writes it.
  const std::size_t n = out.size();
  if (exponent && n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
    out.erase(n - 2, 1);
  }
  return out;
}

}  // namespace keyvera::base
