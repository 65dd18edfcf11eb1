#include "cli/setup/client_setup.hpp"

#include <openssl/x509.h>

#include <chrono>
#include <exception>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "client/rest/restclient.hpp"
#include "client/rest/url.hpp"
#include "pkg/crypto/ossl.hpp"
#include "pkg/crypto/pem.hpp"
#include "pkg/crypto/pkcs12/pkcs12.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::setup {

namespace logger = pkg::logger;
namespace crypto = pkg::crypto;

namespace {

// Every CERTIFICATE block without headers that parses as a certificate; others are passed over.
std::vector<std::shared_ptr<X509>> certificatesFromPEM(std::string_view text) {
  std::vector<std::shared_ptr<X509>> out;
  while (std::optional<crypto::PemBlock> block = crypto::DecodePEM(text)) {
    if (block->Type != "CERTIFICATE" || !block->Headers.empty()) {
      continue;
    }
    const auto* der = reinterpret_cast<const unsigned char*>(block->Bytes.data());
    const unsigned char* cursor = der;
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(block->Bytes.size()));
    if (parsed == nullptr) {
      continue;
    }
    std::shared_ptr<X509> certificate(parsed, X509_free);
    if (cursor != der + block->Bytes.size()) {
      continue;  // trailing bytes: not one certificate
    }
    out.push_back(std::move(certificate));
  }
  return out;
}

// The operating system's roots are the bundle the TLS library trusts by default; they count as
// loaded when that bundle gives at least one certificate.
void loadSystemRoots() {
  const std::vector<std::string> bundles = {X509_get_default_cert_file(),
                                            "/etc/ssl/certs/ca-certificates.crt"};
  std::exception_ptr first;
  for (const std::string& bundle : bundles) {
    try {
      if (!certificatesFromPEM(base::readRegularFile(bundle)).empty()) {
        return;
      }
      throw base::Error(base::sprintf("no certificates in %s", bundle));
    } catch (const base::Error&) {
      if (!first) {
        first = std::current_exception();
      }
    }
  }
  std::rethrow_exception(first);
}

// The API key travels in a header: over plain http only to this machine.
void refusePlainHttp(const std::string& url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos || !base::equalFold(std::string_view(url).substr(0, sep), "http")) {
    return;
  }
  std::string_view authority = std::string_view(url).substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(
        1, host.find(']') == std::string_view::npos ? std::string_view::npos : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (!client::rest::isLoopbackHost(host)) {
    throw base::Error(base::sprintf(
        "plain http is refused for %q: the API key would travel in clear; use https (plain "
        "http is accepted only for a loopback address)",
        std::string(host)));
  }
}

}  // namespace

std::string userAgent(std::string_view product, std::string_view version) {
  return base::sprintf("%s-%s/%s (%s; %s)", "Keyvera", product, version, "windows", "amd64");
}

std::optional<CertPool> setupCertPool(const CliConfiguration& config) {
  std::optional<CertPool> pool;
  if (config.UseSystemCertPool) {
    try {
      loadSystemRoots();
      pool = CertPool{};
      pool->systemRoots = true;
    } catch (const std::exception& error) {
      logger::Errorf("failed to load system cert pool: %v", error.what());
    }
  }
  if (!config.CAFile.empty()) {
    std::optional<std::string> text;
    try {
      text = base::readRegularFile(config.CAFile);
    } catch (const std::exception& error) {
      logger::Errorf("failed to read CA certificates from file %q: %v", config.CAFile,
                     error.what());
    }
    if (text) {
      if (!pool) {
        pool = CertPool{};
      }
      std::vector<std::shared_ptr<X509>> found = certificatesFromPEM(*text);
      if (found.empty()) {
        logger::Errorf("failed to read CA certificates from file %q, invalid pem format?",
                       config.CAFile);
      } else {
        pool->certificates = std::move(found);
        pool->caFile = config.CAFile;
      }
    }
  }
  if (!pool || (!pool->systemRoots && pool->certificates.empty())) {
    return std::nullopt;
  }
  return pool;
}

client::rest::TlsSettings tlsSettingsFor(const std::optional<CertPool>& pool, bool skipVerify) {
  client::rest::TlsSettings tls;
  tls.skipVerify = skipVerify;
  // Without certificates of its own the pool is the system's roots, the HTTP client's default.
  if (pool && !pool->certificates.empty()) {
    tls.trustedCertificates = pool->certificates;
    tls.useSystemPool = pool->systemRoots;
  }
  return tls;
}

client::rest::ClientCertificate p12ToTLSCertificate(std::string_view pfxData,
                                                    std::string_view password) {
  std::vector<crypto::PemBlock> blocks = crypto::pkcs12::ToPEM(pfxData, password);
  std::string buffer;
  crypto::ossl::Wipe wipeBuffer(buffer);
  for (crypto::PemBlock& block : blocks) {
    std::string pem = crypto::EncodePEM(block);
    buffer += pem;
    crypto::ossl::cleanse(pem);
    crypto::ossl::cleanse(block.Bytes);
  }
  crypto::pkcs12::KeyPair pair = crypto::pkcs12::X509KeyPair(buffer, buffer);

  client::rest::ClientCertificate out;
  out.key = std::shared_ptr<EVP_PKEY>(pair.PrivateKey.release(), EVP_PKEY_free);
  for (crypto::ossl::X509Cert& certificate : pair.Certificates) {
    std::shared_ptr<X509> shared(certificate.release(), X509_free);
    if (!out.certificate) {
      out.certificate = std::move(shared);
    } else {
      out.chain.push_back(std::move(shared));
    }
  }
  return out;
}

std::function<std::optional<client::rest::ClientCertificate>()> clientCertificateCallback(
    const CliConfiguration& config) {
  return
      [file = config.ClientCertFile,
       password = config.ClientCertPassword]() -> std::optional<client::rest::ClientCertificate> {
        if (file.empty()) {
          logger::Infof("moving ahead without client certificate authentication");
          return std::nullopt;
        }
        std::string data;
        try {
          // Read inside the TLS handshake, where no time-out reaches: a FIFO would block it for
          // good, so only a regular file of bounded size is read.
          data = base::readRegularFile(file);
        } catch (const std::exception& error) {
          logger::Errorf("failed to read client certificate file %q: %v", file, error.what());
          return std::nullopt;
        }
        crypto::ossl::Wipe wipeData(data);
        try {
          client::rest::ClientCertificate certificate = p12ToTLSCertificate(data, password);
          logger::Infof(
              "pkcs12 based client certificate is properly configured for multifactor "
              "authentication");
          return certificate;
        } catch (const std::exception& error) {
          logger::Errorf(
              "failed to decode pkcs12 based client certificate file %q, invalid p12/pfx?: %v",
              file, error.what());
          logger::Infof("moving ahead without client certificate authentication");
          return std::nullopt;
        }
      };
}

std::shared_ptr<client::Client> setupClient(const CliConfiguration& config,
                                            client::rest::AccountIdSupplier accountId,
                                            const std::string& userAgent) {
  try {
    refusePlainHttp(config.Host);

    client::rest::Headers headers;
    headers["X-API-Key"] = {config.APIKey};
    headers["User-Agent"] = {userAgent};

    client::rest::HttpClientOptions options;
    options.tls = tlsSettingsFor(setupCertPool(config), config.TLSSkipVerify);
    options.tls.clientCertificate = clientCertificateCallback(config);
    if (config.TLSSkipVerify) {
      logger::Warnf(
          "QV_TLS_SKIP_VERIFY is set: the service's certificate is not verified, so any server "
          "can pose as %q",
          client::rest::redactPassword(config.Host));
    }
    if (config.ConnTimeout > 0) {
      options.timeout = std::chrono::milliseconds(config.ConnTimeout);
    }
    return client::rest::NewClient(std::move(options), config.Host, std::move(headers),
                                   std::move(accountId));
  } catch (...) {
    throw base::Error(base::sprintf("failed to setup restclient for host %q",
                                    client::rest::redactPassword(config.Host)),
                      std::current_exception());
  }
}

}  // namespace keyvera::cli::setup
