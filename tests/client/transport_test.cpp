#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "base/strings.hpp"
#include "client/error.hpp"
#include "client/rest/curl_library.hpp"
#include "client/rest/exec.hpp"
#include "client/rest/restclient.hpp"
#include "client/rest/transport.hpp"
#include "client/test_tls.hpp"
#include "fakes/fake_service.hpp"
#include "support/failure_text.hpp"

namespace keyvera::client::rest {
namespace {

using tests::fakes::FakeAnswer;
using tests::fakes::FakeOptions;
using tests::fakes::FakeService;
using testsupport::failureText;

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

// A certificate and key that no CA of the fake vouches for, made here.
ClientCertificate selfSignedCertificate() {
  ClientCertificate out;
  out.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  out.certificate.reset(X509_new(), X509_free);
  X509* cert = out.certificate.get();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Stranger"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, out.key.get());
  EXPECT_GT(X509_sign(cert, out.key.get(), EVP_sha256()), 0);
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

  HttpClientOptions stranger = makeOptions(fake.caFile());
  stranger.tls.clientCertificate = [] { return std::optional(selfSignedCertificate()); };
  fake.addRoute({"GET", "/ok", {}, {{200, "{}"}}});

  HttpClient good(with);
  EXPECT_EQ(errorOf(good, fake.baseUrl() + "ok"), "");
  EXPECT_GE(asked, 1);
  // The certificate is the reason given, not the broken socket that follows the service's
  // alert. The alert itself is named when it arrived before the connection was reset.
  const std::string url = fake.baseUrl() + "ok";
  const std::string missing =
      "Get \"" + url + "\": the service requires a client certificate, and none was sent (";
  const std::vector<std::string> reasons = {"TLS alert \"certificate required\")",
                                            "the service ended the connection: "};
  auto expectReason = [&](const std::string& error, const std::string& start,
                          const std::vector<std::string>& expected) {
    ASSERT_TRUE(base::hasPrefix(error, start)) << error;
    const std::string reason = error.substr(start.size());
    EXPECT_TRUE(reason == expected[0] || base::hasPrefix(reason, expected[1])) << error;
  };
  HttpClient withoutProvider(makeOptions(fake.caFile()));
  expectReason(errorOf(withoutProvider, url), missing, reasons);
  HttpClient empty(none);
  expectReason(errorOf(empty, url), missing, reasons);
  HttpClient unknown(stranger);
  expectReason(errorOf(unknown, url),
               "Get \"" + url + "\": the service did not accept the client certificate (",
               {"TLS alert \"unknown CA\")", "the service ended the connection: "});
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

TEST_F(TransportTest, PasswordsInUrlsAreMaskedInEveryError) {
  HttpClient http(makeOptions(fake->caFile()));
  const Headers headers{{"X-API-Key", {"test-api-key"}}};
  const std::string refused = failureText([&] {
    Exec(Context::Background(), "https://user:s3cr3tpw@127.0.0.1:1/p?client_secret=x", "GET", http,
         std::nullopt, headers, std::nullopt, nullptr, "");
  });
  EXPECT_EQ(refused.find("s3cr3tpw"), std::string::npos) << refused;
  EXPECT_TRUE(
      base::hasPrefix(refused, "Get \"https://user:***@127.0.0.1:1/p?client_secret=REDACTED\": "))
      << refused;

  // The transport's own error masks it too, for callers that print it unchanged.
  const std::string direct = failureText([&] {
    http.send(Context::Background(),
              HttpRequest{"GET", "https://user:s3cr3tpw@127.0.0.1:1/", {}, std::nullopt, nullptr});
  });
  EXPECT_TRUE(base::hasPrefix(direct, "Get \"https://user:***@127.0.0.1:1/\": ")) << direct;

  EXPECT_EQ(failureText([&] {
              Exec(Context::Background(), "https://user:s3cr3tpw@h/", "GET SOME", http,
                   std::nullopt, headers, std::nullopt, nullptr, "");
            }),
            "status_code=-1, message=new http request creation error method=GET SOME "
            "url=https://user:***@h/, nested_error=net/http: invalid method \"GET SOME\"");
  EXPECT_EQ(
      failureText([&] { NewClient(makeOptions(""), "https://user:s3cr3tpw@h:x/", {}, nullptr); }),
      "url parsing error for: https://user:***@h:x/: parse \"https://user:***@h:x/\": "
      "invalid port \":x\" after host");
}

TEST_F(TransportTest, AnswersHeldInMemoryAreCapped) {
  const std::string kib(1024, 'x');
  FakeAnswer endlessError = FakeAnswer::Streamed(kib, -1);
  endlessError.status = 500;
  fake->addRoutes({{"GET", "/endless", {}, {FakeAnswer::Streamed(kib, -1)}},
                   {"GET", "/endless-error", {}, {endlessError}},
                   {"GET", "/at-limit", {}, {FakeAnswer::Streamed(kib, 64)}},
                   {"GET", "/over-limit", {}, {FakeAnswer(200, std::string(65537, 'y'))}}});
  HttpClientOptions options = makeOptions(fake->caFile());
  options.maxBodyBytes = 64 * 1024;
  HttpClient http(options);

  for (const char* path : {"endless", "endless-error", "over-limit"}) {
    const std::string url = fake->baseUrl() + path;
    EXPECT_EQ(errorOf(http, url),
              "Get \"" + url + "\": response body exceeds the limit of 65536 bytes");
  }
  EXPECT_EQ(get(http, fake->baseUrl() + "at-limit").Body.size(), 64u * 1024u);
}

TEST_F(TransportTest, SinkTakesSuccessfulBodiesOnly) {
  fake->addRoutes({{"GET", "/big", {}, {FakeAnswer::Streamed(std::string(1024, 'b'), 100)}},
                   {"GET", "/refused", {}, {FakeAnswer(403, "denied")}},
                   {"GET", "/sink-fails", {}, {FakeAnswer(200, "abc")}}});
  HttpClientOptions options = makeOptions(fake->caFile());
  options.maxBodyBytes = 1024;  // a streamed body is not held, so not bounded
  HttpClient http(options);
  std::string streamed;
  auto sink = [&streamed](std::string_view bytes) { streamed += bytes; };

  HttpResponse big = http.send(
      Context::Background(),
      HttpRequest{
          "GET", fake->baseUrl() + "big", {{"X-API-Key", "test-api-key"}}, std::nullopt, sink});
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body, "");
  EXPECT_EQ(streamed, std::string(100 * 1024, 'b'));

  streamed.clear();
  HttpResponse refused = http.send(
      Context::Background(),
      HttpRequest{
          "GET", fake->baseUrl() + "refused", {{"X-API-Key", "test-api-key"}}, std::nullopt, sink});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "denied");
  EXPECT_EQ(streamed, "");

  // A sink's own failure ends the call unchanged.
  EXPECT_EQ(failureText([&] {
              http.send(Context::Background(),
                        HttpRequest{"GET",
                                    fake->baseUrl() + "sink-fails",
                                    {{"X-API-Key", "test-api-key"}},
                                    std::nullopt,
                                    [](std::string_view) { throw base::Error("disk full"); }});
            }),
            "disk full");
  EXPECT_EQ(errorOf(http, fake->baseUrl() + "refused").find("status_code=403"), 0u);
}

// The Exec-level call sent ahead: its answer, or the text of its failure.
std::string aheadErrorOf(const HttpClient& http, const std::string& url,
                         const Context& ctx = Context::Background()) {
  try {
    StartExec(ctx, url, "GET", http, std::nullopt, {{"X-API-Key", {"test-api-key"}}}, std::nullopt,
              "")
        .finish(nullptr);
  } catch (const ContextError& e) {
    return std::string("context error: ") + e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(TransportTest, RequestsSentAheadLeaveAtOnceAndAnswerAsSendDoes) {
  HttpClient http(makeOptions(fake->caFile()));
  const HttpRequest ok{
      "GET", fake->baseUrl() + "ok", {{"X-API-Key", "test-api-key"}}, std::nullopt, nullptr};
  for (int i = 0; i < 3; ++i) {
    // Sent and waited for, then sent ahead, by turns, over the connection the first one opened.
    ASSERT_EQ(errorOf(http, fake->baseUrl() + "ok"), "");
    PendingResponse pending = http.start(Context::Background(), ok);
    // Over an open connection the service has the request before anyone waits for the answer.
    const auto wanted = static_cast<std::size_t>(2 * i + 2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fake->requests().size() < wanted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(fake->requests().size(), wanted);
    const HttpResponse answer = pending.wait();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{}");
    EXPECT_EQ(failureText([&] { pending.wait(); }), "the answer was already read");
  }
  EXPECT_EQ(fake->handshakes(), 1);

  // Failures read as the same call's failures when sent and waited for at once.
  for (const std::string& url : {fake->baseUrl() + "drop", fake->baseUrl() + "moved",
                                 std::string("https://127.0.0.1:1/p?client_secret=s3cr3t"),
                                 std::string("example.invalid/quillmark/api/v1/keypairs")}) {
    const std::string sent = errorOf(http, url);
    EXPECT_NE(sent, "") << url;
    EXPECT_EQ(aheadErrorOf(http, url), sent) << url;
  }
  Context ctx = Context::WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  EXPECT_EQ(aheadErrorOf(http, fake->baseUrl() + "slow", ctx), "context error: context canceled");
  canceller.join();
}

TEST_F(TransportTest, AnAnswerNeverWaitedForEndsItsTransfer) {
  HttpClient http(makeOptions(fake->caFile()));
  const auto started = std::chrono::steady_clock::now();
  {
    PendingResponse slow =
        http.start(Context::Background(), HttpRequest{"GET",
                                                      fake->baseUrl() + "slow",
                                                      {{"X-API-Key", "test-api-key"}},
                                                      std::nullopt,
                                                      nullptr});
  }
  // Dropped without waiting for the service's two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  // The client goes on: its handles came back, a new connection replaces the dropped one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(errorOf(http, fake->baseUrl() + "ok"), "");
    EXPECT_EQ(aheadErrorOf(http, fake->baseUrl() + "ok"), "");
  }
}

bool curlMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libcurl") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(TransportTest, LibcurlIsLoadedByTheFirstRequest) {
  if (curlMapped()) {
    GTEST_SKIP() << "an earlier test of this process loaded libcurl";
  }
  HttpClient http(makeOptions(fake->caFile()));
  EXPECT_FALSE(curlMapped());
  EXPECT_EQ(errorOf(http, fake->baseUrl() + "ok"), "");
  EXPECT_TRUE(curlMapped());
}

TEST(CurlLibraryLoad, MissingLibraryIsNamed) {
  EXPECT_EQ(failureText([] { CurlLibrary missing("libkeyvera-missing.so.4"); }),
            "cannot load the HTTP library libkeyvera-missing.so.4: libkeyvera-missing.so.4: "
            "cannot open shared object file: No such file or directory");
  // A library that is not libcurl lacks its functions.
  EXPECT_EQ(failureText([] { CurlLibrary other("libc.so.6"); }),
            "the HTTP library libc.so.6 has no function curl_global_init");
}

}  // namespace
}  // namespace keyvera::client::rest
