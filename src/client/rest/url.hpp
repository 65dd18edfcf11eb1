#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyvera::client::rest {

// Query parameters: name to values. std::map keeps the names in ascending byte order, which is
// the order in which they are encoded.
using Query = std::map<std::string, std::vector<std::string>>;

// Form encoding of one name or value: letters, digits and - . _ ~ stay, a blank becomes "+",
// every other byte %XX.
std::string queryEscape(std::string_view text);
// Encoding of a value inserted into a path as one segment: letters, digits and - . _ ~ stay,
// every other byte (including "/") becomes %XX.
std::string pathEscape(std::string_view text);

// Pairs joined by "&", names in byte order, a name with several values once per value.
std::string encodeQuery(const Query& query);
// Lenient parse of a raw query; pairs that do not decode are skipped.
Query parseQuery(std::string_view rawQuery);

// A URL split into the part before the query, the raw query and the fragment. Parsing checks
// what the request line needs (no control characters, a well-formed scheme, port and escapes)
// and throws base::Error with the parser's message otherwise.
struct Url {
  std::string base;  // scheme, authority and path, as written
  std::string rawQuery;
  bool hasQuery = false;  // "?" present, even with an empty query
  std::string fragment;
  bool hasFragment = false;

  // Throws base::Error with the parser's message; the URL in it has its password masked.
  static Url parse(std::string_view text);
  // The text without the fragment (a fragment never travels).
  std::string requestText() const;
  std::string String() const;
};

// The authority of a URL text ("scheme://userinfo@host:port/..."), taken apart as written; all
// empty for a text without "//" after its scheme.
struct Authority {
  std::string userinfo;  // before the last "@"
  std::string host;      // an IPv6 literal without its brackets
  std::string port;      // without the ":"
};
Authority splitAuthority(std::string_view url);

// The URL with the password of its user part, if it has one, shown as "***" ("user:***@host"):
// the form in which a URL is printed or logged.
std::string redactPassword(std::string_view url);

// localhost, 127.0.0.0/8 or ::1 (also as an IPv4-mapped address); `host` without brackets.
bool isLoopbackHost(std::string_view host);

}  // namespace keyvera::client::rest
