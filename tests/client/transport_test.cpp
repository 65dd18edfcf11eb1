#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <memory>

#include <cstdio>
#include <thread>

#include "base/strings.hpp"
#include "client/error.hpp"
#include "client/rest/exec.hpp"
#include "client/rest/transport.hpp"
#include "client/test_tls.hpp"
#include "fakes/fake_service.hpp"

namespace keyvera::client::rest {
namespace {

using tests::fakes::FakeAnswer;
using tests::fakes::FakeOptions;
using tests::fakes::FakeService;

ClientCertificate loadClientCertificate(const std::string& certFile, const std::string& keyFile) {
  ClientCertificate out;
  FILE* f = std::fopen(certFile.c_str(), "r");
  EXPECT_NE(f, nullptr);
  out.certificate.reset(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  f = std::fopen(keyFile.c_str(), "r");
  EXPECT_NE(f, nullptr);
  out.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  return out;
}

Response get(const HttpClient& http, const std::string& url) {
  return Exec(Context::Background(), url, "GET", http, std::nullopt,
              {{"X-API-Key", {"test-api-key"}}}, std::nullopt, nullptr, "");
}

std::string errorOf(const HttpClient& http, const std::string& url) {
  try {
    get(http, url);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    fake->reset();
    FakeAnswer moved(302, "");
    moved.headers = {{"Location", "/ok"}};
    fake->addRoutes({{"GET", "/ok", {}, {{200, "{}"}}},
                     {"GET", "/slow", {}, {FakeAnswer::Delayed(2000, "{}")}},
                     {"GET", "/drop", {}, {FakeAnswer::Dropped()}},
                     {"GET", "/moved", {}, {moved}}});
  }
  static inline std::unique_ptr<FakeService> fake;
};

TEST_F(TransportTest, TrustSettings) {
  struct Case {
    const char* name;
    TlsSettings tls;
    bool ok;
  } cases[] = {
      {"custom CA only", makeTls(fake->caFile()), true},
      {"system pool plus CA file", makeTls(fake->caFile(), true), true},
      {"system pool only", makeTls("", true), false},
      {"no settings", makeTls(""), false},
      {"skip verify", makeTls("", false, true), true},
  };
  for (auto& c : cases) {
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(20);
    options.tls = c.tls;
    HttpClient http(options);
    std::string error = errorOf(http, fake->baseUrl() + "ok");
    if (c.ok) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_NE(error.find("Get \"" + fake->baseUrl() + "ok\": "), std::string::npos)
          << c.name << ": " << error;
    }
  }
}

TEST(TransportClientCertificate, RequiredByTheServer) {
  FakeService fake(FakeOptions{"test-api-key", true});
  int asked = 0;
  HttpClientOptions with = makeOptions(fake.caFile());
  with.tls.clientCertificate = [&]() -> std::optional<ClientCertificate> {
    ++asked;
    return loadClientCertificate(fake.clientCertFile(), fake.clientKeyFile());
  };
  HttpClientOptions none = makeOptions(fake.caFile());
  none.tls.clientCertificate = [] { return std::optional<ClientCertificate>(); };
  fake.addRoute({"GET", "/ok", {}, {{200, "{}"}}});

  HttpClient good(with);
  EXPECT_EQ(errorOf(good, fake.baseUrl() + "ok"), "");
  EXPECT_GE(asked, 1);
  HttpClient withoutProvider(makeOptions(fake.caFile()));
  EXPECT_NE(errorOf(withoutProvider, fake.baseUrl() + "ok"), "");
  HttpClient empty(none);
  EXPECT_NE(errorOf(empty, fake.baseUrl() + "ok"), "");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(TransportTest, FailuresWithoutAnAnswer) {
  HttpClient quick(makeOptions(fake->caFile(), std::chrono::milliseconds(1)));
  std::string timeout = errorOf(quick, fake->baseUrl() + "slow");
  EXPECT_NE(timeout.find("Get \"" + fake->baseUrl() + "slow\": "), std::string::npos) << timeout;
  // The time-out may strike during the handshake or while waiting for the answer.
  std::string lower = base::toLower(timeout);
  EXPECT_TRUE(lower.find("timed out") != std::string::npos ||
              lower.find("timeout") != std::string::npos)
      << timeout;

  HttpClient http(makeOptions(fake->caFile()));
  std::string dropped = errorOf(http, fake->baseUrl() + "drop");
  EXPECT_NE(dropped.find("Get \"" + fake->baseUrl() + "drop\": "), std::string::npos) << dropped;
  // The connection is usable again afterwards.
  EXPECT_EQ(errorOf(http, fake->baseUrl() + "ok"), "");

  std::string refused = errorOf(http, "https://127.0.0.1:1/p?client_secret=s3cr3t&x=1");
  EXPECT_EQ(refused.find("s3cr3t"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Get \"https://127.0.0.1:1/p?client_secret=REDACTED&x=1\": "),
            std::string::npos)
      << refused;

  // A host without a scheme is accepted when building URLs but fails when sent.
  EXPECT_EQ(errorOf(http, "example.invalid/quillmark/api/v1/keypairs"),
            "Get \"example.invalid/quillmark/api/v1/keypairs\": unsupported protocol scheme \"\"");
}

TEST(TransportUrlError, OperationIsTheMethodWithOneCapital) {
  // The scheme check fails before anything is sent, so any method text reaches the error.
  HttpClient http(makeOptions(""));
  struct Case {
    const char* method;
    const char* op;
  } cases[] = {
      {"GET", "Get"},   {"delete", "Delete"},     {"pUT", "Put"},
      {"1GET", "1get"}, {"M-SEARCH", "M-search"}, {"_x", "_x"},
  };
  for (const auto& c : cases) {
    try {
      http.send(Context::Background(),
                HttpRequest{c.method, "nowhere/p", {}, std::nullopt, nullptr});
      ADD_FAILURE() << c.method;
    } catch (const UrlError& e) {
      EXPECT_EQ(e.Op(), c.op);
      EXPECT_EQ(std::string(e.what()),
                std::string(c.op) + " \"nowhere/p\": unsupported protocol scheme \"\"");
    }
  }
}

TEST_F(TransportTest, RedirectsAreNotFollowed) {
  HttpClient http(makeOptions(fake->caFile()));
  try {
    get(http, fake->baseUrl() + "moved");
    FAIL();
  } catch (const clientError& e) {
    EXPECT_EQ(e.Code(), 302);
  }
  EXPECT_EQ(fake->requests().size(), 1u);
}

TEST_F(TransportTest, CancelledContextReportsTheContextsError) {
  HttpClient http(makeOptions(fake->caFile()));
  Context ctx = Context::WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  std::string error;
  try {
    Exec(ctx, fake->baseUrl() + "slow", "GET", http, std::nullopt,
         {{"X-API-Key", {"test-api-key"}}}, std::nullopt, nullptr, "");
  } catch (const ContextError& e) {
    error = std::string("context error: ") + e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  canceller.join();
  EXPECT_EQ(error, "context error: context canceled");
}

TEST_F(TransportTest, ConsecutiveCallsShareOneConnection) {
  HttpClient http(makeOptions(fake->caFile()));
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(errorOf(http, fake->baseUrl() + "ok"), "");
  }
  EXPECT_EQ(fake->handshakes(), 1);
}

TEST_F(TransportTest, ConcurrentCallsFromSeveralThreads) {
  HttpClient http(makeOptions(fake->caFile()));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (!errorOf(http, fake->baseUrl() + "ok").empty()) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fake->requests().size(), 160u);
  EXPECT_LE(fake->handshakes(), 8);
}

}  // namespace
}  // namespace keyvera::client::rest
