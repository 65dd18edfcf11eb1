// The service client that the set-up builds, against real TLS peers on loopback: the fake service
// (trust, headers, account id, time-out, a required client certificate) and a small server that
// asks for a client certificate without requiring one, which shows whether one was presented.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/setup/client_setup.hpp"
#include "client/context.hpp"
#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/fifo.hpp"
#include "support/log_capture.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::setup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using tests::fakes::FakeAnswer;
using tests::fakes::FakeOptions;
using tests::fakes::FakeService;

// Checks the client that setupClient builds by making a real GetAllUserTeams call and looking at
// both ends: the error text and log records on this side, the requests or certificate subjects on
// the peer's side. configFor and callTeams keep the tests down to the settings that matter to
// them. The ClientSetupTest fixture shares one FakeService, which is reset before each test.
// RawHttpServer and OptionalCertServer run on threads of their own and show the request's raw
// bytes and the client certificate presented. A LogCapture has to be alive during the call too,
// because the PKCS#12 file is read at the handshake and not at set-up.
constexpr const char* kTeamsPath = "/quillmark/api/v1/users/me/teams";

// Runs openssl and fails the test if it is absent or exits non-zero. ASSERT needs a function that
// returns void and leaves only this one, so the caller carries on after a failure.
void must(const std::vector<std::string>& args) {
  const auto openssl = platform::process::LookPath("openssl");
  ASSERT_TRUE(openssl.has_value());
  const auto result = platform::process::Run(*openssl, args);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
}

// The fake's client certificate and key, with its CA, as a PKCS#12 file.
// A sparse file one byte larger than any file the set-up reads whole.
std::string oversized(const testsupport::TempDir& dir, const std::string& name) {
  const std::string path = dir.write(name, "");
  // Growing the empty file sets its length without writing the bytes, so the file is cheap to make
  // however high the limit is.
  std::filesystem::resize_file(path, base::kMaxReadFileBytes + 1);
  return path;
}

// The tail of the log record expected for such a file, built from the same constant so that it
// follows a change of the limit.
std::string tooLarge(const std::string& path) {
  return base::sprintf("read %s: file is larger than %d bytes", path, base::kMaxReadFileBytes);
}

// The client certificate becomes the leaf and the CA is added through -certfile, which gives the
// chain of one that the PKCS#12 test looks for. The file is called client.p12 each time: a second
// call with the same folder replaces it, and the handshake test overwrites it by that name.
std::string makeP12(const FakeService& fake, const testsupport::TempDir& dir,
                    const std::string& password) {
  const std::string out = dir.join("client.p12");
  must({"pkcs12", "-export", "-in", fake.clientCertFile(), "-inkey", fake.clientKeyFile(),
        "-certfile", fake.caFile(), "-name", "client", "-passout", "pass:" + password, "-out",
        out});
  return out;
}

// The client as sigil builds it.
std::shared_ptr<client::Client> setupClient(const CliConfiguration& config,
                                            client::rest::AccountIdSupplier accountId = {}) {
  return setup::setupClient(config, std::move(accountId), userAgent("CLI", "1.59.0"));
}

// The API key is the one that the fake is given in FakeOptions below. The time-out is long enough
// not to disturb ordinary calls; the time-out test replaces it with 1 and 0.
CliConfiguration configFor(const std::string& host) {
  CliConfiguration config;
  config.Host = host;
  config.APIKey = "test-api-key";
  config.ConnTimeout = 30000;
  return config;
}

// The text of the failure of one teams call; empty on success.
std::string callTeams(client::Client& client) {
  try {
    client.GetAllUserTeams(client::Context::Background(), {});
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Keeps the records above debug level in the order they were logged, so a test can demand the
// complete list, including that it is empty.
std::vector<std::string> loudRecords(const testsupport::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& record : log.records()) {
    if (record.rfind("debug: ", 0) != 0) {
      out.push_back(record);
    }
  }
  return out;
}

class ClientSetupTest : public ::testing::Test {
 protected:
  // One fake serves the whole suite, so its address and CA file stay the same from test to test.
  // The pointer is null before this runs.
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override {
    // Clears what the previous test left behind, both routes and logged requests. A test that
    // needs another answer on the teams path resets again before adding its own route.
    fake->reset();
    fake->addRoute({"GET", kTeamsPath, {}, {{200, "[]"}}});
  }
  static inline std::unique_ptr<FakeService> fake;
};

TEST_F(ClientSetupTest, TrustTable) {
  testsupport::TempDir dir;
  const std::string noPem = dir.write("not-pem.txt", "just some text, no certificates\n");
  const std::string missing = dir.join("missing.pem");
  const std::string huge = oversized(dir, "huge.pem");
  // Opening a FIFO for reading normally waits for a writer, so a set-up that simply opened this
  // path could hang.
  const testsupport::ReleasedFifo fifo(dir.join("fifo.pem"));
  // The fake's CA followed by a block that is not a certificate: the good one still counts.
  const std::string partlyBad =
      dir.write("partly-bad.pem", keyvera::testsupport::readFile(fake->caFile()) +
                                      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                                      "-----END CERTIFICATE-----\n");
  // The fields system, caFile and skipVerify go into the configuration. reaches tells whether the
  // call must get through, and records is the complete list of log records above debug level.
  struct Row {
    std::string name;
    bool system;
    std::string caFile;
    bool skipVerify;
    bool reaches;
    std::vector<std::string> records;
  };
  // The fake's certificate comes from its own CA, which the system's roots do not contain. A row
  // therefore reaches the fake only if its CA file yields that CA or verification is off; adding
  // the system pool changes nothing for this server. The rows with an unusable file fail at the
  // call, not at set-up, because the error is only logged.
  const std::vector<Row> rows = {
      {"CA file only", false, fake->caFile(), false, true, {}},
      {"system pool plus CA file", true, fake->caFile(), false, true, {}},
      {"system pool alone does not know the fake's CA", true, "", false, false, {}},
      {"a bad block beside the CA does not void it", false, partlyBad, false, true, {}},
      {"a bad block beside the CA, with the system pool", true, partlyBad, false, true, {}},
      {"no CA file: the system's roots", false, "", false, false, {}},
      {"a CA file without certificates falls back to the system's roots",
       false,
       noPem,
       false,
       false,
       {"error: failed to read CA certificates from file \"" + noPem + "\", invalid pem format?"}},
      {"an unreadable CA file is logged",
       false,
       missing,
       false,
       false,
       {"error: failed to read CA certificates from file \"" + missing + "\": open " + missing +
        ": " + std::strerror(ENOENT)}},
      {"a CA file too large to read whole is refused",
       false,
       huge,
       false,
       false,
       {"error: failed to read CA certificates from file \"" + huge + "\": " + tooLarge(huge)}},
      {"a FIFO in place of the CA file is refused, not waited on",
       false,
       fifo.path(),
       false,
       false,
       {"error: failed to read CA certificates from file \"" + fifo.path() + "\": read " +
        fifo.path() + ": not a regular file"}},
      {"skip-verify reaches any server, with a warning",
       false,
       "",
       true,
       true,
       {"warning: QV_TLS_SKIP_VERIFY is set: the service's certificate is not verified, so any "
        "server can pose as \"" +
        fake->baseUrl() + "\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties the request log as well, so the count of 1 below belongs to this row alone.
    fake->reset();
    fake->addRoute({"GET", kTeamsPath, {}, {{200, "[]"}}});
    CliConfiguration config = configFor(fake->baseUrl());
    config.UseSystemCertPool = row.system;
    config.CAFile = row.caFile;
    config.TLSSkipVerify = row.skipVerify;

    // Started before the client is built, so records from both the set-up and the call are
    // compared.
    testsupport::LogCapture log;
    auto client = setupClient(config);
    const std::string failure = callTeams(*client);
    if (row.reaches) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(fake->requests().size(), 1u);
    } else {
      // Only the prefix is fixed, since the rest of the text comes from the TLS layer. The
      // handshake fails before a request is sent, so the fake must have logged none.
      EXPECT_THAT(failure, HasSubstr("failed to list teams: "));
      EXPECT_TRUE(fake->requests().empty());
    }
    EXPECT_THAT(loudRecords(log), ElementsAreArray(row.records));
  }
}

TEST_F(ClientSetupTest, CertPoolShapes) {
  testsupport::TempDir dir;
  const std::string noPem = dir.write("not-pem.txt", "no certificates\n");
  testsupport::LogCapture log;

  CliConfiguration config;
  // With neither the system pool nor a CA file there is no pool at all, which is different from an
  // empty one: the client then uses the system's roots by default.
  EXPECT_FALSE(setupCertPool(config).has_value());

  config.CAFile = fake->caFile();
  std::optional<CertPool> pool = setupCertPool(config);
  ASSERT_TRUE(pool.has_value());
  EXPECT_FALSE(pool->systemRoots);
  EXPECT_EQ(pool->certificates.size(), 1u);
  client::rest::TlsSettings tls = tlsSettingsFor(pool, false);
  // The certificates are handed on as the same parsed objects, not read from the file a second
  // time.
  EXPECT_EQ(tls.trustedCertificates, pool->certificates);
  EXPECT_FALSE(tls.useSystemPool);

  config.UseSystemCertPool = true;
  pool = setupCertPool(config);
  ASSERT_TRUE(pool.has_value());
  EXPECT_TRUE(pool->systemRoots);
  tls = tlsSettingsFor(pool, true);
  EXPECT_EQ(tls.trustedCertificates, pool->certificates);
  EXPECT_TRUE(tls.useSystemPool);
  EXPECT_TRUE(tls.skipVerify);

  // A file without certificates adds nothing: the system's roots alone, as without a file.
  config.CAFile = noPem;
  // UseSystemCertPool is still true from the step above, so here a pool exists but holds no
  // certificates of its own.
  tls = tlsSettingsFor(setupCertPool(config), false);
  EXPECT_TRUE(tls.trustedCertificates.empty());
  // The path of the useless file must not be handed on in place of the certificates it did not
  // give.
  EXPECT_EQ(tls.caFile, "");
  config.UseSystemCertPool = false;
  // Without the system pool the useless file leaves nothing to build a pool from, so the result is
  // the same as for the default configuration.
  EXPECT_FALSE(setupCertPool(config).has_value());
}

TEST_F(ClientSetupTest, HeadersAndAccountId) {
  std::string accountId = "acc-1";
  CliConfiguration config = configFor(fake->baseUrl());
  config.CAFile = fake->caFile();
  // The supplier refers to the local variable and is asked again for each request, so clearing the
  // variable between the calls changes the second one without a new client.
  auto client = setupClient(config, [&accountId] { return accountId; });
  ASSERT_EQ(callTeams(*client), "");
  accountId.clear();
  ASSERT_EQ(callTeams(*client), "");

  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  // ElementsAre with one value also demands that the header is sent exactly once.
  EXPECT_THAT(requests[0].header("User-Agent"), ElementsAre("Keyvera-CLI/1.59.0 (windows; amd64)"));
  EXPECT_THAT(requests[0].header("X-Api-Key"), ElementsAre("test-api-key"));
  EXPECT_EQ(requests[0].rawQuery, "account_id=acc-1");
  // An empty account id drops the parameter altogether instead of sending account_id= without a
  // value.
  EXPECT_EQ(requests[1].rawQuery, "");
}

// One plain-http exchange on loopback, keeping the request's bytes as they came.
class RawHttpServer {
 public:
  // The port in the zeroed address is 0, so the system picks a free one and getsockname writes it
  // back into the same structure. Listening starts before the thread does, so a client can connect
  // as soon as the constructor returns.
  RawHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) {
        return;
      }
      char buffer[4096];
      // A read may bring any part of the request, so pieces are gathered until the blank line that
      // ends the headers. That is enough for a GET without a body; end of stream or an error stops
      // the loop as well.
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) {
          break;
        }
        request_.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\n[]";
      (void)!::write(connection, answer.data(), answer.size());
      ::close(connection);
    });
  }
  // If no client ever connected, the thread is still waiting in accept. Shutting the listener down
  // wakes it with an error, and without that the join would wait for good. The descriptor is
  // closed only after the thread has finished with it.
  ~RawHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Valid once the exchange is over.
  std::string request() {
    // The thread ends after its one exchange, and joining it puts its writes to request_ before
    // this read, so no lock is needed. Called before any client has connected, this would wait.
    thread_.join();
    // An empty thread takes the place of the joined one, because the destructor joins again and
    // join throws on a thread that is not joinable.
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// The raw bytes are needed here to tell a header with an empty value from one that was left out.
TEST(ClientSetupHeaders, EmptyApiKeyIsStillSentOverLoopbackHttp) {
  RawHttpServer server;
  CliConfiguration config = configFor(server.baseUrl());
  config.APIKey.clear();
  EXPECT_EQ(callTeams(*setupClient(config)), "");
  const std::string request = server.request();
  EXPECT_THAT(request, ::testing::StartsWith("GET /quillmark/api/v1/users/me/teams HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nX-Api-Key:\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nUser-Agent: Keyvera-CLI/1.59.0 (windows; amd64)\r\n"));
}

TEST_F(ClientSetupTest, TimeOutCoversTheWholeRequest) {
  fake->reset();
  // The answer comes long after the time-out set below, so the connection and the request itself
  // succeed and only the wait can fail the call.
  fake->addRoute({"GET", kTeamsPath, {}, {FakeAnswer::Delayed(3000, "[]")}});
  CliConfiguration config = configFor(fake->baseUrl());
  config.CAFile = fake->caFile();
  config.ConnTimeout = 1;
  // curl names the phase that ran out: "Operation timed out ...", "SSL connection timeout", ...
  EXPECT_THAT(callTeams(*setupClient(config)),
              ::testing::AllOf(HasSubstr("failed to list teams: "),
                               ::testing::AnyOf(HasSubstr("timed out"), HasSubstr("timeout"))));

  // Zero means no time-out at all.
  fake->reset();
  fake->addRoute({"GET", kTeamsPath, {}, {FakeAnswer::Delayed(200, "[]")}});
  // If zero were taken as a limit that has already run out, the delayed answer would fail this
  // call.
  config.ConnTimeout = 0;
  EXPECT_EQ(callTeams(*setupClient(config)), "");
}

TEST(ClientSetupHost, PlainHttpOnlyForLoopback) {
  struct Row {
    std::string host;
    std::string refusedHost;  // empty: accepted
  };
  const std::vector<Row> rows = {
      {"https://keyvera.example.com", ""},
      {"http://127.0.0.1:8080/", ""},
      {"http://127.9.9.9", ""},
      {"http://localhost:8080", ""},
      {"http://LOCALHOST", ""},
      {"http://[::1]:8080/base", ""},
      {"http://user@127.0.0.1/", ""},
      {"http://keyvera.example.com", "keyvera.example.com"},
      {"HTTP://keyvera.example.com:80/", "keyvera.example.com"},
      {"http://127.0.0.1.example.com/", "127.0.0.1.example.com"},
      {"http://127.0.0.1@example.com/", "example.com"},
      {"http://10.0.0.1", "10.0.0.1"},
      {"http://[::2]/", "::2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    std::string failure;
    try {
      // Only builds the client and makes no call, so the refusal must come from the set-up itself,
      // before the key could be sent.
      setupClient(configFor(row.host));
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (row.refusedHost.empty()) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_EQ(failure, "failed to setup restclient for host \"" + row.host +
                             "\": plain http is refused for \"" + row.refusedHost +
                             "\": the API key would travel in clear; use https (plain http is "
                             "accepted only for a loopback address)");
    }
  }
}

TEST(ClientSetupHost, UnparsableHostFailsTheSetUp) {
  try {
    // The port is not a number, so parsing fails although host and scheme would be accepted.
    setupClient(configFor("https://127.0.0.1:port/"));
    FAIL() << "no error";
  } catch (const std::exception& error) {
    // Only the beginning is compared; the parser's own reason follows it.
    EXPECT_THAT(error.what(), ::testing::StartsWith("failed to setup restclient for host "
                                                    "\"https://127.0.0.1:port/\": url parsing "
                                                    "error for: https://127.0.0.1:port/: "));
  }
}

TEST(ClientSetupUserAgent, ProductAndVersion) {
  EXPECT_EQ(userAgent("CLI", "1.59.0"), "Keyvera-CLI/1.59.0 (windows; amd64)");
  // The product name goes in as given, with its own hyphens.
  EXPECT_EQ(userAgent("GnuPG-SCD", "1.4.0"), "Keyvera-GnuPG-SCD/1.4.0 (windows; amd64)");
}

// Asks every client for a certificate, verifies one against the fake's CA when given, and lets
// the request in either way; records the subject of the certificate presented.
class OptionalCertServer {
 public:
  // Serves with the fake's own server certificate, so a client that trusts the fake's CA file
  // accepts this server as well. The routes and the port are ready before the thread starts, so
  // baseUrl() can be used as soon as the constructor returns.
  explicit OptionalCertServer(const FakeService& fake)
      : server_([&fake](SSL_CTX& ctx) {
          const std::string dir = fake.dir();
          if (SSL_CTX_use_certificate_chain_file(&ctx, (dir + "/server.pem").c_str()) != 1 ||
              SSL_CTX_use_PrivateKey_file(&ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) !=
                  1) {
            // Returning false marks the server as unusable, since it cannot serve TLS without its
            // certificate and key.
            return false;
          }
          // The first call gives the CA that client certificates are verified against. The next
          // one sets the CA names sent with the request for a certificate, which tell a client
          // what to offer.
          SSL_CTX_load_verify_locations(&ctx, fake.caFile().c_str(), nullptr);
          SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(fake.caFile().c_str()));
          // SSL_VERIFY_PEER without SSL_VERIFY_FAIL_IF_NO_PEER_CERT asks for a certificate but
          // lets a client without one in. A certificate that is presented and does not verify
          // still ends the handshake.
          SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, nullptr);
          // No resumption: every connection is a full handshake that asks for a certificate.
          SSL_CTX_set_options(&ctx, SSL_OP_NO_TICKET);
          SSL_CTX_set_session_cache_mode(&ctx, SSL_SESS_CACHE_OFF);
          return true;
        }) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string subject = "none";
      // The get1 form returns a reference of its own, which is why it is freed below. It is null
      // when the client presented nothing, and the subject then stays "none".
      if (X509* peer = SSL_get1_peer_certificate(req.ssl)) {
        char buffer[256] = {};
        X509_NAME_oneline(X509_get_subject_name(peer), buffer, sizeof buffer);
        subject = buffer;
        X509_free(peer);
      }
      {
        // The handler runs on a thread of the server while the test reads subjects(), so both
        // sides take the lock.
        std::lock_guard guard(mutex_);
        subjects_.push_back(subject);
      }
      res.set_content("[]", "application/json");
    });
    // One request per connection, so each call of a client makes a new handshake.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound already: connections wait in the backlog until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OptionalCertServer() {
    // Makes the listening loop return; without it the join would not end.
    server_.stop();
    thread_.join();
  }
  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Returns a copy made under the lock, so the caller can go through it while the server goes on
  // adding.
  std::vector<std::string> subjects() const {
    std::lock_guard guard(mutex_);
    return subjects_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> subjects_;
};

TEST_F(ClientSetupTest, ClientCertificateFromPkcs12) {
  testsupport::TempDir dir;
  const std::string p12 = makeP12(*fake, dir, "right-pw");
  const std::string notP12 = dir.write("not.p12", "this is not a PKCS#12 file");
  const std::string missing = dir.join("missing.p12");
  const std::string huge = oversized(dir, "huge.p12");
  const testsupport::ReleasedFifo fifo(dir.join("fifo.p12"));
  OptionalCertServer server(*fake);

  // Logged when the set-up goes on without a certificate because no file is configured or the file
  // does not decode. The rows whose file cannot be read expect the read error alone.
  const std::string moving = "info: moving ahead without client certificate authentication";
  // subject is what the server saw, with "none" for no certificate; records is the complete list
  // above debug level.
  struct Row {
    std::string name;
    std::string file;
    std::string password;
    std::string subject;
    std::vector<std::string> records;
  };
  // In each row the call itself must succeed: a client certificate that cannot be used is logged
  // and left out. The row "not a PKCS#12 file" leaves its records empty because the decoder's
  // reason is not fixed; it is checked separately in the loop.
  const std::vector<Row> rows = {
      {"right password: the certificate is presented",
       p12,
       "right-pw",
       "/CN=Keyvera Fake Client",
       {"info: pkcs12 based client certificate is properly configured for multifactor "
        "authentication"}},
      {"wrong password: the request goes on without a certificate",
       p12,
       "wrong-pw",
       "none",
       {"error: failed to decode pkcs12 based client certificate file \"" + p12 +
            "\", invalid p12/pfx?: pkcs12: decryption password incorrect",
        moving}},
      {"not a PKCS#12 file", notP12, "x", "none", {}},
      {"no file configured", "", "", "none", {moving}},
      {"missing file",
       missing,
       "x",
       "none",
       {"error: failed to read client certificate file \"" + missing + "\": open " + missing +
        ": " + std::strerror(ENOENT)}},
      // Read inside the handshake, where no time-out applies.
      {"a file too large to read whole is refused",
       huge,
       "x",
       "none",
       {"error: failed to read client certificate file \"" + huge + "\": " + tooLarge(huge)}},
      {"a FIFO is refused, not waited on",
       fifo.path(),
       "x",
       "none",
       {"error: failed to read client certificate file \"" + fifo.path() + "\": read " +
        fifo.path() + ": not a regular file"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CliConfiguration config = configFor(server.baseUrl());
    config.CAFile = fake->caFile();
    config.ClientCertFile = row.file;
    config.ClientCertPassword = row.password;
    testsupport::LogCapture log;
    // The server is shared by the rows and its list only grows, so one new entry is what proves
    // that this row's request arrived.
    const std::size_t before = server.subjects().size();
    EXPECT_EQ(callTeams(*setupClient(config)), "");
    const std::vector<std::string> subjects = server.subjects();
    ASSERT_EQ(subjects.size(), before + 1);
    EXPECT_EQ(subjects.back(), row.subject);
    const std::vector<std::string> records = loudRecords(log);
    // Tied to the row by its name, so renaming the row means changing this line as well.
    if (row.name == "not a PKCS#12 file") {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_THAT(records[0], ::testing::StartsWith(
                                  "error: failed to decode pkcs12 based client certificate file "
                                  "\"" +
                                  notP12 + "\", invalid p12/pfx?: "));
      EXPECT_EQ(records[1], moving);
    } else {
      EXPECT_THAT(records, ElementsAreArray(row.records));
    }
    EXPECT_EQ(log.text().find("right-pw"), std::string::npos) << "the password reached the log";
  }
}

// One client makes the three calls. The server closes the connection after each request, so each
// call brings a new handshake and a new look at the file.
TEST_F(ClientSetupTest, Pkcs12IsReadAnewAtEveryHandshake) {
  testsupport::TempDir dir;
  const std::string p12 = makeP12(*fake, dir, "right-pw");
  OptionalCertServer server(*fake);
  CliConfiguration config = configFor(server.baseUrl());
  config.CAFile = fake->caFile();
  config.ClientCertFile = p12;
  config.ClientCertPassword = "right-pw";
  testsupport::LogCapture log;
  auto client = setupClient(config);

  ASSERT_EQ(callTeams(*client), "");
  const std::string good = testsupport::readFile(p12);
  // The path stays the same and only the content changes. The call must go on without a
  // certificate, so the earlier good one was not kept.
  dir.write("client.p12", "replaced by something else");
  ASSERT_EQ(callTeams(*client), "");
  // With the old bytes back the certificate is presented again, so the failure was not kept
  // either.
  dir.write("client.p12", good);
  ASSERT_EQ(callTeams(*client), "");
  EXPECT_THAT(server.subjects(),
              ElementsAre("/CN=Keyvera Fake Client", "none", "/CN=Keyvera Fake Client"));
}

TEST(ClientSetupRequiredCertificate, FakeThatRequiresOne) {
  // The second option makes the fake demand a client certificate, unlike the one shared by the
  // fixture.
  FakeService fake(FakeOptions{"test-api-key", true});
  fake.addRoute({"GET", kTeamsPath, {}, {{200, "[]"}}});
  testsupport::TempDir dir;
  const std::string p12 = makeP12(fake, dir, "right-pw");
  CliConfiguration config = configFor(fake.baseUrl());
  config.CAFile = fake.caFile();
  config.ClientCertFile = p12;

  config.ClientCertPassword = "right-pw";
  EXPECT_EQ(callTeams(*setupClient(config)), "");
  EXPECT_EQ(fake.requests().size(), 1u);

  // Without a certificate the fake ends the handshake: the call fails, nothing arrives.
  config.ClientCertPassword = "wrong-pw";
  testsupport::LogCapture log;
  // The wrong password does not fail the set-up: the client goes on without a certificate, as the
  // log shows, and it is the fake that turns it away.
  EXPECT_THAT(callTeams(*setupClient(config)), HasSubstr("failed to list teams: "));
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_THAT(log.text(), HasSubstr("moving ahead without client certificate authentication"));
}

TEST(ClientSetupPkcs12, ChainAndKeyOfTheLeaf) {
  FakeService fake;
  testsupport::TempDir dir;
  const std::string p12 = makeP12(fake, dir, "pw");
  const client::rest::ClientCertificate got = p12ToTLSCertificate(testsupport::readFile(p12), "pw");
  ASSERT_TRUE(got.certificate && got.key);
  // Returns 1 only if the key belongs to the certificate, so taking the CA from the file as the
  // leaf would fail here.
  EXPECT_EQ(X509_check_private_key(got.certificate.get(), got.key.get()), 1);
  ASSERT_EQ(got.chain.size(), 1u);  // the CA, after the leaf
  char subject[256] = {};
  X509_NAME_oneline(X509_get_subject_name(got.chain[0].get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=Keyvera Fake CA");

  // Called directly, the function throws on a wrong password. In the handshake tests the same
  // mistake shows up only as a log record and a missing certificate.
  EXPECT_THROW(p12ToTLSCertificate(testsupport::readFile(p12), "other"), base::Error);
}

}  // namespace
}  // namespace keyvera::cli::setup
