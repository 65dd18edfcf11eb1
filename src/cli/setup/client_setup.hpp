#pragma once

#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/setup/configuration.hpp"
#include "client/client.hpp"
#include "client/rest/exec.hpp"
#include "client/rest/transport.hpp"

// The service client of a run: default headers, trust, client certificate and time-out.
namespace keyvera::cli::setup {

// A program's User-Agent: "Keyvera-<product>/<version> (windows; amd64)"; sigil's product is
// "CLI", sigil-card's "GnuPG-SCD".
std::string userAgent(std::string_view product, std::string_view version);

// The trusted certificates of a run.
struct CertPool {
  // The operating system's roots are part of the pool.
  bool systemRoots = false;
  // The CA file's certificates, in file order.
  std::vector<std::shared_ptr<X509>> certificates;
  // The file they came from; empty when none did.
  std::string caFile;
};

// The pool the configuration asks for, or nullopt for the operating system's roots alone.
// Unreadable or certificate-less CA files and unloadable system roots are logged, never fatal.
std::optional<CertPool> setupCertPool(const CliConfiguration& config);

// The TLS settings that give the HTTP client exactly that trust.
client::rest::TlsSettings tlsSettingsFor(const std::optional<CertPool>& pool, bool skipVerify);

// Decodes a PKCS#12 file into the chain (leaf first) and the leaf's key that a TLS client
// presents. Decoding errors come back as they are.
client::rest::ClientCertificate p12ToTLSCertificate(std::string_view pfxData,
                                                    std::string_view password);

// The handshake-time callback: reads and decodes the configured PKCS#12 file anew at every
// handshake that asks for a certificate; any failure is logged and no certificate is presented.
std::function<std::optional<client::rest::ClientCertificate>()> clientCertificateCallback(
    const CliConfiguration& config);

// Refuses a plain-http URL whose host is not a loopback address, since `secret` (named so in the
// message, "API key" for instance) travels in a request header: "plain http is refused for %q:
// the %s would travel in clear; use https (...)". Other schemes pass.
void refusePlainHttp(const std::string& url, std::string_view secret);

// Builds the REST client for the configuration. `accountId` gives the active account id at every
// call (the process-wide client context's); `userAgent` names the program (see userAgent). A
// plain-http host is refused unless it is a loopback address, since the API key would otherwise
// travel in clear. Failures read "failed to setup restclient for host %q: <cause>".
std::shared_ptr<client::Client> setupClient(const CliConfiguration& config,
                                            client::rest::AccountIdSupplier accountId,
                                            const std::string& userAgent);

}  // namespace keyvera::cli::setup
