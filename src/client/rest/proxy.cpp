#include "client/rest/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "base/strings.hpp"
#include "client/rest/url.hpp"

namespace keyvera::client::rest {
namespace {

std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return value;
    }
  }
  return {};
}

// An address in its 16-byte form (IPv4 as IPv4-mapped), with the family it was written in.
struct Address {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<Address> parseAddress(const std::string& text) {
  Address out;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out.v4 = true;
    out.bytes[10] = out.bytes[11] = 0xff;
    const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    std::copy(b, b + 4, out.bytes.begin() + 12);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::copy(v6.s6_addr, v6.s6_addr + 16, out.bytes.begin());
    out.v4 = IN6_IS_ADDR_V4MAPPED(&v6);
    return out;
  }
  return std::nullopt;
}

// "a.b.c.d/n" or "x::y/n": whether `address` lies in the range; nullopt when `entry` is no range.
std::optional<bool> inRange(std::string_view entry, const std::optional<Address>& address) {
  const std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<Address> network = parseAddress(std::string(entry.substr(0, slash)));
  std::string_view bitsText = entry.substr(slash + 1);
  if (!network || bitsText.empty() || bitsText.size() > 3 ||
      bitsText.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int bits = std::stoi(std::string(bitsText));
  if (bits > (network->v4 ? 32 : 128)) {
    return std::nullopt;
  }
  if (!address || address->v4 != network->v4) {
    return false;
  }
  if (network->v4) {
    bits += 96;
  }
  for (int i = 0; i < bits; ++i) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((address->bytes[i / 8] & mask) != (network->bytes[i / 8] & mask)) {
      return false;
    }
  }
  return true;
}

// host:port or [host]:port with exactly one port separator; nullopt otherwise.
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view text) {
  if (base::hasPrefix(text, "[")) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    return std::pair{text.substr(1, close - 1), text.substr(close + 2)};
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

// Whether one NO_PROXY entry (trimmed, lower case) covers host and port.
bool covers(std::string_view entry, const std::string& host, const std::string& port,
            const std::optional<Address>& address) {
  if (std::optional<bool> inside = inRange(entry, address)) {
    return *inside;
  }
  std::string_view entryHost = entry;
  std::string_view entryPort;
  if (auto split = splitHostPort(entry)) {
    std::tie(entryHost, entryPort) = *split;
  }
  if (entryHost.empty()) {
    return false;
  }
  if (!entryPort.empty() && entryPort != port) {
    return false;
  }
  if (std::optional<Address> entryAddress = parseAddress(std::string(entryHost))) {
    return address && entryAddress->bytes == address->bytes;
  }
  if (base::hasPrefix(entryHost, "*.")) {
    entryHost.remove_prefix(1);
  }
  if (base::hasPrefix(entryHost, ".")) {
    return base::hasSuffix(host, entryHost);
  }
  return host == entryHost || base::hasSuffix(host, "." + std::string(entryHost));
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  return {firstSet("HTTP_PROXY", "http_proxy"), firstSet("HTTPS_PROXY", "https_proxy"),
          firstSet("NO_PROXY", "no_proxy")};
}

std::string ProxySettings::proxyFor(std::string_view url) const {
  const std::string scheme = base::toLower(url.substr(0, url.find("://")));
  const std::string proxy = scheme == "https" ? httpsProxy : scheme == "http" ? httpProxy : "";
  if (proxy.empty()) {
    return {};
  }
  Authority authority = splitAuthority(url);
  const std::string host = base::toLower(authority.host);
  if (isLoopbackHost(host)) {
    return {};
  }
  const std::string port =
      !authority.port.empty() ? authority.port : (scheme == "https" ? "443" : "80");
  const std::optional<Address> address = parseAddress(host);
  for (const std::string& item : base::split(noProxy, ",")) {
    const std::string entry = base::toLower(base::trimSpace(item));
    if (entry == "*") {
      return {};
    }
    if (!entry.empty() && covers(entry, host, port, address)) {
      return {};
    }
  }
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace keyvera::client::rest
