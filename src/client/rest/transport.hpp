#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "client/context.hpp"
#include "client/rest/proxy.hpp"

namespace keyvera::client::rest {

// Header fields in the order they are sent; names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A client certificate handed to the TLS layer at handshake time.
struct ClientCertificate {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> certificate;
  std::vector<std::shared_ptr<X509>> chain;  // intermediates, leaf excluded
};

// TLS settings of the HTTP client, chosen by the client set-up.
struct TlsSettings {
  // PEM file with the certificates to trust; empty for none.
  std::string caFile;
  // Certificates to trust, already read (the client set-up keeps the usable ones of its CA file,
  // so one bad block in the file does not void the rest). Used in place of `caFile` when given.
  std::vector<std::shared_ptr<X509>> trustedCertificates;
  // Trust the system's roots as well. Without a CA file the system roots are used in any case.
  bool useSystemPool = false;
  // Accept any server certificate and host name.
  bool skipVerify = false;
  // Asked when the server requests a client certificate; nullopt sends none.
  std::function<std::optional<ClientCertificate>()> clientCertificate;
};

// The largest answer body held in memory (JSON answers and error texts); a larger one fails the
// call instead of exhausting memory. Downloads stream into their file and are not bounded.
inline constexpr std::size_t kMaxBodyBytes = 256u * 1024u * 1024u;

struct HttpClientOptions {
  // Whole-request time-out; zero for none.
  std::chrono::milliseconds timeout{0};
  TlsSettings tls;
  ProxySettings proxy = ProxySettings::FromEnvironment();
  std::size_t maxBodyBytes = kMaxBodyBytes;
};

// Receives the body of a successful answer piece by piece as it arrives.
using BodySink = std::function<void(std::string_view)>;

struct HttpRequest {
  std::string method;  // GET, POST, PUT, DELETE
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // When set, the body of a 2xx answer goes here instead of into HttpResponse::body; any other
  // answer is still held, as the text of its error.
  BodySink onSuccessBody;
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;
  std::string body;

  // First value of a header, by case-insensitive name; empty when absent.
  std::string header(std::string_view name) const;
};

// The HTTP client's error for a request that got no response: Go's url.Error form,
// `<Method> "<url>": <cause>`, with the method's first letter alone in upper case.
class UrlError : public base::Error {
 public:
  UrlError(std::string op, std::string url, std::string cause);
  const std::string& Op() const { return op_; }
  const std::string& URL() const { return url_; }
  const std::string& Cause() const { return cause_; }

 private:
  std::string op_;
  std::string url_;
  std::string cause_;
};

// A request already sent whose answer is read later, so that the answer travels while the caller
// works on something else. wait() returns the answer, or throws, as HttpClient::send would; an
// answer that is never waited for ends its transfer when this goes (its connection is closed
// rather than reused).
class PendingResponse {
 public:
  PendingResponse(PendingResponse&&) noexcept;
  PendingResponse& operator=(PendingResponse&&) noexcept;
  ~PendingResponse();

  // Once only.
  HttpResponse wait();

  struct State;

 private:
  friend class HttpClient;
  explicit PendingResponse(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// HTTPS over libcurl. Sends each request once, follows no redirects (a redirect would carry the
// API key to another host), uses the proxy that the proxy settings give for each URL, and keeps
// connections alive so that consecutive calls share one TLS connection. libcurl is loaded at the
// first request, so a client that is built but never used costs nothing. Safe to use from several
// threads at once.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Throws UrlError when no response arrived or its body was larger than maxBodyBytes; a done
  // context ends the transfer. An exception from onSuccessBody ends the transfer and is rethrown.
  // base::Error when libcurl cannot be loaded.
  HttpResponse send(const Context& ctx, const HttpRequest& request) const;
  // The same request, sent now over a connection that is open already (one that must be made
  // first is made while waiting), its answer left to PendingResponse::wait(); every failure is
  // reported there.
  PendingResponse start(const Context& ctx, HttpRequest request) const;

  const HttpClientOptions& options() const { return options_; }

  struct Impl;

 private:
  HttpClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keyvera::client::rest
