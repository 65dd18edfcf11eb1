/*
 * Encodes and decodes URL parts, builds and reads query strings, and checks a URL before its
 * request text is formed. A URL is taken apart in two ways: Url::parse is strict and throws
 * through fail, while splitAuthority and redactPassword work from authoritySpan and put up with
 * malformed text. fail runs its text through redactPassword, so that function must not report
 * errors through fail itself. No mutable state is shared, and the results are copies rather than
 * views into the input.
 */
#include "client/rest/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"

namespace keyvera::client::rest {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

constexpr char kHex[] = "0123456789ABCDEF";

std::string escape(std::string_view text, bool blankAsPlus) {
  std::string out;
  out.reserve(text.size());
  // Walked as unsigned char, so that a byte above 0x7F shifts to an index from 0 to 15 below
  // instead of a negative one.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      // "/" is 0x2F: the high half 2 and the low half 15 pick "2" and "F", giving "%2F".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Takes both letter cases and returns -1 for anything else, which callers test before they use the
// digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Form decoding; nullopt for a malformed escape.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: in "a%4" the sign is at 1, and 1 + 2 reaches the
      // size 3, so it is malformed.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) {
        return std::nullopt;
      }
      // "%2F" gives 2 * 16 + 15 = 47, which is "/". The loop's own step passes the third
      // character.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Takes the whole URL as well as the reason: redactPassword finds the password by way of the
// scheme, so a mere piece of the URL would go into the message unmasked.
[[noreturn]] void fail(std::string_view text, std::string_view reason) {
  throw base::Error(base::sprintf("parse %q: %s", redactPassword(text), reason));
}

// Where the authority of a URL text lies: after "scheme://", up to the path, query or fragment.
// Empty at npos when there is none.
std::pair<std::size_t, std::size_t> authoritySpan(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || url.find_first_of("/?#") < sep) {
    return {std::string_view::npos, 0};
  }
  const std::size_t start = sep + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  return {start, end - start};
}

// Checks the %XX escapes of one part of a URL.
void checkEscapes(std::string_view whole, std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      continue;
    }
    if (i + 2 >= part.size()) {
      fail(whole, base::sprintf("invalid URL escape %q", part.substr(i)));
    }
    if (hexValue(part[i + 1]) < 0 || hexValue(part[i + 2]) < 0) {
      fail(whole, base::sprintf("invalid URL escape %q", part.substr(i, 3)));
    }
  }
}

}  // namespace

std::string queryEscape(std::string_view text) {
  return escape(text, true);
}

std::string pathEscape(std::string_view text) {
  return escape(text, false);
}

// A name with an empty list adds nothing. With a = {1, 2} and b = {x y} the result is
// "a=1&a=2&b=x+y".
std::string encodeQuery(const Query& query) {
  std::string out;
  for (const auto& [name, values] : query) {
    std::string key = queryEscape(name);
    for (const auto& value : values) {
      if (!out.empty()) {
        out += '&';
      }
      out += key;
      out += '=';
      out += queryEscape(value);
    }
  }
  return out;
}

Query parseQuery(std::string_view rawQuery) {
  Query query;
  for (const auto& pair : base::split(rawQuery, "&")) {
    if (pair.empty()) {
      continue;
    }
    // The first "=" separates, so "a=b=c" has the value "b=c". Without one, npos makes the whole
    // pair the name.
    auto eq = pair.find('=');
    auto name = unescape(std::string_view(pair).substr(0, eq));
    auto value = eq == std::string::npos ? std::optional<std::string>("")
                                         : unescape(std::string_view(pair).substr(eq + 1));
    if (!name || !value) {
      continue;
    }
    query[*name].push_back(*value);
  }
  return query;
}

Authority splitAuthority(std::string_view url) {
  Authority out;
  auto [start, length] = authoritySpan(url);
  if (start == std::string_view::npos) {
    return out;
  }
  std::string_view authority = url.substr(start, length);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  // An IPv6 literal has colons of its own, so the port is looked for behind the "]". In
  // "[::1]:8443" the bracket closes at 4, the host is the 3 characters from 1, and ":8443" is
  // left.
  if (base::hasPrefix(authority, "[")) {
    auto close = authority.find(']');
    out.host =
        std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
    authority = close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
    if (base::hasPrefix(authority, ":")) {
      out.port = std::string(authority.substr(1));
    }
    return out;
  }
  auto colon = authority.rfind(':');
  out.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    out.port = std::string(authority.substr(colon + 1));
  }
  return out;
}

std::string redactPassword(std::string_view url) {
  auto [start, length] = authoritySpan(url);
  if (start == std::string_view::npos) {
    return std::string(url);
  }
  std::string_view authority = url.substr(start, length);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(url);
  }
  // Searched before the "@" only, so that the colon of a port is not taken for the start of a
  // password.
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) {
    return std::string(url);
  }
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

bool isLoopbackHost(std::string_view host) {
  if (base::equalFold(host, "localhost")) {
    return true;
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return false;
  }
  // In a mapped address the IPv4 part fills the last four bytes, and byte 12 is its first number.
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

Url Url::parse(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      fail(text, "net/url: invalid control character in URL");
    }
  }
  Url url;
  std::string_view rest = text;
  // Cut off before the query is looked for, so a "?" behind the "#" stays in the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    url.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    url.hasQuery = true;
    rest = rest.substr(0, q);
  }
  // Scheme: letters first, then letters, digits, + - . up to the first ":". Anything else before
  // a ":" means there is no scheme and the text is a path.
  std::string_view afterScheme = rest;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if (std::isalpha(c) != 0) {
      continue;
    }
    if (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.') {
      if (i == 0) {
        break;
      }
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        fail(text, "missing protocol scheme");
      }
      afterScheme = rest.substr(i + 1);
    }
    break;
  }
  std::string_view path = afterScheme;
  // The pointers differ only when a scheme was cut off; "//host/x" without one is treated as a
  // path.
  if (base::hasPrefix(afterScheme, "//") && afterScheme.data() != rest.data()) {
    std::string_view authority = afterScheme.substr(2);
    auto slash = authority.find('/');
    path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    std::string_view port;
    if (base::hasPrefix(authority, "[")) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) {
        fail(text, "missing ']' in host");
      }
      port = authority.substr(close + 1);
      if (!port.empty() && port[0] != ':') {
        fail(text, base::sprintf("invalid port %q after host", port));
      }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      port = authority.substr(colon);
    }
    // port still has its ":" at index 0, so the digits start at 1, and "host:" passes.
    for (std::size_t i = 1; i < port.size(); ++i) {
      if (std::isdigit(static_cast<unsigned char>(port[i])) == 0) {
        fail(text, base::sprintf("invalid port %q after host", port));
      }
    }
    checkEscapes(text, authority);
  }
  checkEscapes(text, path);
  url.base = std::string(rest);
  return url;
}

std::string Url::requestText() const {
  std::string out = base;
  // Tests the flag, not the text, so that a bare "?" survives.
  if (hasQuery) {
    out += '?';
    out += rawQuery;
  }
  return out;
}

std::string Url::String() const {
  std::string out = requestText();
  if (hasFragment) {
    out += '#';
    out += fragment;
  }
  return out;
}

}  // namespace keyvera::client::rest
