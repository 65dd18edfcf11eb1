#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_signer.hpp"

namespace keyvera::tests::fakes {

struct FakeOptions {
  // Expected X-API-Key; empty turns the check off.
  std::string apiKey = "test-api-key";
  bool requireClientCert = false;
};

struct FakeAnswer {
  FakeAnswer(int status = 200, std::string body = {}) : status(status), body(std::move(body)) {}
  static FakeAnswer Delayed(int delayMs, std::string body) {
    FakeAnswer a(200, std::move(body));
    a.delayMs = delayMs;
    return a;
  }
  // Signs the request's `hash` with a real key (fake_signer.hpp).
  static FakeAnswer Signing(SignSpec spec) {
    FakeAnswer a;
    a.sign = std::move(spec);
    return a;
  }
  // `chunk` sent `repeat` times as a chunked body, or without end for -1; with `hold`, the rest
  // waits after the first chunk until release() is called.
  static FakeAnswer Streamed(std::string chunk, int repeat, bool hold = false) {
    FakeAnswer a(200, std::move(chunk));
    a.repeat = repeat;
    a.hold = hold;
    return a;
  }
  static FakeAnswer Dropped() {
    FakeAnswer a;
    a.drop = true;
    return a;
  }

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;
  bool drop = false;  // close the connection instead of sending the body
  int repeat = 0;     // 0: the body once, with its length; see Streamed()
  bool hold = false;
  std::optional<SignSpec> sign;
};

struct FakeRoute {
  std::string method;
  std::string path;                  // raw path, as it arrives
  std::optional<std::string> query;  // raw query to match; any when absent
  std::vector<FakeAnswer> answers;   // used in order, the last one repeats
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string rawQuery;
  std::vector<std::pair<std::string, std::string>> headers;  // canonical names
  std::string body;

  // Values of a header by canonical name, in arrival order.
  std::vector<std::string> header(std::string_view name) const;
  std::vector<std::string> headerNames() const;
};

// Runs the fake service program on free loopback ports for the lifetime of the object.
class FakeService {
 public:
  explicit FakeService(FakeOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://127.0.0.1:<port>/"
  std::string baseUrl() const;
  int port() const { return port_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string clientCertFile() const { return dir_ + "/client.pem"; }
  std::string clientKeyFile() const { return dir_ + "/client.key"; }
  const std::string& dir() const { return dir_; }

  void addRoutes(const std::vector<FakeRoute>& routes) const;
  void addRoute(const FakeRoute& route) const { addRoutes({route}); }
  // Lets held answers (FakeAnswer::Streamed) go on.
  void release() const;
  // Routes, log and handshake counter back to empty.
  void reset() const;
  std::vector<LoggedRequest> requests() const;
  int handshakes() const;

 private:
  std::string control(const std::string& method, const std::string& path,
                      const std::string& body) const;

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int controlPort_ = 0;
};

}  // namespace keyvera::tests::fakes
