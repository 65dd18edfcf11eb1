#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/rest/exec.hpp"
#include "client/rest/proxy.hpp"
#include "client/rest/transport.hpp"
#include "client/test_tls.hpp"
#include "fakes/fake_service.hpp"
#include "support/failure_text.hpp"

namespace keyvera::client::rest {
namespace {

using tests::fakes::FakeService;
using testsupport::failureText;

TEST(ProxyRule, SchemeLoopbackAndNoProxy) {
  ProxySettings proxy{"http.proxy:3128", "https://secure.proxy:3129",
                      " example.org, .sub.example.net,*.wild.test, 10.0.0.0/8,192.168.1.5, "
                      "[2001:db8::1]:8443, ports.test:8443, fd00::/8,,"};
  const std::string secure = "https://secure.proxy:3129";
  struct Case {
    const char* url;
    std::string proxy;
  } cases[] = {
      {"https://service.example.com/x", secure},
      {"http://service.example.com/x", "http://http.proxy:3128"},  // scheme added
      {"ftp://service.example.com/x", ""},
      // Loopback hosts never go through a proxy.
      {"https://127.0.0.1:9/", ""},
      {"https://127.9.9.9/", ""},
      {"https://localhost:8443/", ""},
      {"https://LOCALHOST/", ""},
      {"https://[::1]:8443/", ""},
      {"https://[::ffff:127.0.0.1]/", ""},
      {"https://128.0.0.1/", secure},
      // A domain covers itself and its sub-domains; a leading "." or "*." only the sub-domains.
      {"https://example.org/", ""},
      {"https://API.Example.ORG/", ""},
      {"https://notexample.org/", secure},
      {"https://sub.example.net/", secure},
      {"https://a.sub.example.net/", ""},
      {"https://wild.test/", secure},
      {"https://x.wild.test/", ""},
      // Addresses and ranges, with ports where the entry names one.
      {"https://10.1.2.3/", ""},
      {"https://11.1.2.3/", secure},
      {"https://192.168.1.5:8443/", ""},
      {"https://192.168.1.6/", secure},
      {"https://[2001:db8::1]:8443/", ""},
      {"https://[2001:db8::1]/", secure},
      {"https://ports.test:8443/", ""},
      {"https://ports.test/", secure},
      {"https://[fd12::1]/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy.proxyFor(c.url), c.proxy) << c.url;
  }
  EXPECT_EQ((ProxySettings{"", "", ""}.proxyFor("https://service.example.com/")), "");
  EXPECT_EQ((ProxySettings{"p:1", "p:1", " * "}.proxyFor("https://service.example.com/")), "");
}

// A loopback listener standing in for a proxy: records the first line of every connection, then
// closes it.
class ProxyListener {
 public:
  ProxyListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ProxyListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  ProxyListener(const ProxyListener&) = delete;
  ProxyListener& operator=(const ProxyListener&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  void serve() {
    for (;;) {
      int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        return;
      }
      timeval wait{5, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::string line;
      char c = 0;
      while (::recv(connection, &c, 1, 0) == 1 && c != '\n') {
        line += c;
      }
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      {
        std::lock_guard guard(lock_);
        lines_.push_back(line);
      }
      ::close(connection);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// Sets an environment variable for the scope, restoring the earlier state after it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      old_ = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

class ProxyFromEnvironment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    fake->addRoute({"GET", "/ok", {}, {{200, "{}"}}});
  }
  static std::string errorOf(const HttpClient& http, const std::string& url) {
    return failureText([&] {
      Exec(Context::Background(), url, "GET", http, std::nullopt, {{"X-API-Key", {"test-api-key"}}},
           std::nullopt, nullptr, "");
    });
  }

  ProxyListener proxy;
  ScopedEnv upper{"HTTPS_PROXY", proxy.url()};
  ScopedEnv lower{"https_proxy", std::nullopt};
  ScopedEnv plain{"HTTP_PROXY", proxy.url()};
  ScopedEnv all{"ALL_PROXY", std::nullopt};
  static inline std::unique_ptr<FakeService> fake;
};

TEST_F(ProxyFromEnvironment, LoopbackHostsNeverGoThroughIt) {
  ScopedEnv none{"NO_PROXY", std::nullopt};
  ScopedEnv noneLower{"no_proxy", std::nullopt};
  HttpClient http(makeOptions(fake->caFile()));
  const std::string port = std::to_string(fake->port());
  EXPECT_EQ(errorOf(http, fake->baseUrl() + "ok"), "no error");
  EXPECT_EQ(errorOf(http, "https://localhost:" + port + "/ok"), "no error");
  // Nothing listens there: the call fails, but not through the proxy.
  EXPECT_NE(errorOf(http, "https://[::1]:" + port + "/ok"), "no error");
  EXPECT_NE(errorOf(http, "https://127.0.0.2:" + port + "/ok"), "no error");
  EXPECT_EQ(proxy.lines(), std::vector<std::string>{});

  // Another host does.
  EXPECT_NE(errorOf(http, "https://service.example.invalid/ok"), "no error");
  EXPECT_EQ(proxy.lines(),
            std::vector<std::string>{"CONNECT service.example.invalid:443 HTTP/1.1"});
}

TEST_F(ProxyFromEnvironment, NoProxyIsHonoured) {
  ScopedEnv none{"NO_PROXY", std::nullopt};
  ScopedEnv noneLower{"no_proxy", "example.invalid, other.test:8443"};
  HttpClient http(makeOptions(fake->caFile()));
  // Direct: the name does not resolve, and the proxy never hears of it.
  EXPECT_NE(errorOf(http, "https://service.example.invalid/ok"), "no error");
  EXPECT_NE(errorOf(http, "https://other.test:8443/ok"), "no error");
  EXPECT_EQ(proxy.lines(), std::vector<std::string>{});
  EXPECT_NE(errorOf(http, "https://other.test/ok"), "no error");
  EXPECT_EQ(proxy.lines(), std::vector<std::string>{"CONNECT other.test:443 HTTP/1.1"});
}

}  // namespace
}  // namespace keyvera::client::rest
