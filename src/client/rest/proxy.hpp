#pragma once

#include <string>
#include <string_view>

namespace keyvera::client::rest {

// Proxies from the environment, by the usual rule: https URLs go through HTTPS_PROXY (or
// https_proxy), http URLs through HTTP_PROXY (or http_proxy); localhost and loopback addresses
// never go through a proxy, nor do hosts that NO_PROXY (or no_proxy) names: "*" for all, or a
// comma-separated list of IP addresses, CIDR ranges and domain names, each with an optional
// port, where "example.com" also covers its sub-domains and ".example.com" or "*.example.com"
// only its sub-domains.
struct ProxySettings {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;

  static ProxySettings FromEnvironment();

  // The proxy URL for a request URL ("http://" added when the setting has no scheme); empty for
  // a direct connection.
  std::string proxyFor(std::string_view url) const;
};

}  // namespace keyvera::client::rest
