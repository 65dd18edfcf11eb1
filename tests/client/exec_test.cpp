#include <gtest/gtest.h>

#include <memory>

#include "client/error.hpp"
#include "client/rest/exec.hpp"
#include "client/test_tls.hpp"
#include "fakes/fake_service.hpp"

namespace keyvera::client::rest {
namespace {

using tests::fakes::FakeAnswer;
using tests::fakes::FakeRoute;
using tests::fakes::FakeService;

class ExecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override { fake->reset(); }

  HttpClient http{makeOptions(fake->caFile())};
  Headers headers{{"X-API-Key", {"test-api-key"}}, {"User-Agent", {"Test/1.0"}}};
  static inline std::unique_ptr<FakeService> fake;
};

TEST_F(ExecTest, AccountIdReachesQueryAndBody) {
  fake->addRoutes({{"GET", "/p", {}, {FakeAnswer(200, R"({"a":1})")}},
                   {"PUT", "/p", {}, {FakeAnswer(200, "")}}});
  nlohmann::json got;
  Exec(
      Context::Background(), fake->baseUrl() + "p", "GET", http, std::nullopt, headers,
      std::nullopt, [&](const nlohmann::json& j) { got = j; }, "acc 1");
  Exec(Context::Background(), fake->baseUrl() + "p", "PUT", http, std::nullopt, headers,
       nlohmann::ordered_json::object(), nullptr, "acc 1");
  Exec(Context::Background(), fake->baseUrl() + "p", "PUT", http, Query{{"b", {"2"}}, {"a", {"1"}}},
       headers, nlohmann::ordered_json::parse(R"({"z":1,"a":"<&>"})"), nullptr, "");
  // The re-sorted body of an active account id is written without HTML escaping too.
  Exec(Context::Background(), fake->baseUrl() + "p", "PUT", http, std::nullopt, headers,
       nlohmann::ordered_json::parse(R"({"z":{"y":"a<b>","x":["&"]},"a":"<&>"})"), nullptr,
       "acc <&>");
  EXPECT_EQ(got, nlohmann::json::parse(R"({"a":1})"));

  auto log = fake->requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rawQuery, "account_id=acc+1");
  EXPECT_EQ(log[0].body, "");
  EXPECT_TRUE(log[0].header("Content-Type").empty());
  EXPECT_EQ(log[1].rawQuery, "account_id=acc+1");
  EXPECT_EQ(log[1].body, "{\"account\":{\"id\":\"acc 1\"}}\n");
  EXPECT_EQ(log[1].header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(log[2].rawQuery, "a=1&b=2");
  EXPECT_EQ(log[2].body, "{\"z\":1,\"a\":\"<&>\"}\n");
  EXPECT_EQ(log[3].rawQuery, "account_id=acc+%3C%26%3E");
  EXPECT_EQ(log[3].body, R"({"a":"<&>","account":{"id":"acc <&>"},"z":{"x":["&"],"y":"a<b>"}})"
                         "\n");
  for (const auto& r : log) {
    EXPECT_EQ(r.header("X-Api-Key"), std::vector<std::string>{"test-api-key"});
    EXPECT_EQ(r.header("User-Agent"), std::vector<std::string>{"Test/1.0"});
    EXPECT_TRUE(r.header("Accept").empty());
    EXPECT_TRUE(r.header("Expect").empty());
  }
}

TEST_F(ExecTest, PresentEmptyQueryReplacesTheUrlsQuery) {
  fake->addRoute({"GET", "/p", {}, {FakeAnswer(200, "")}});
  Exec(Context::Background(), fake->baseUrl() + "p?x=1", "GET", http, Query{}, headers,
       std::nullopt, nullptr, "");
  Exec(Context::Background(), fake->baseUrl() + "p?x=1", "GET", http, std::nullopt, headers,
       std::nullopt, nullptr, "");
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rawQuery, "");
  EXPECT_EQ(log[1].rawQuery, "x=1");
}

TEST_F(ExecTest, StatusAndDecoding) {
  fake->addRoutes({{"GET", "/missing", {}, {FakeAnswer(404, "")}},
                   {"GET", "/refused", {}, {FakeAnswer(401, "{\"error\":\"no\"}")}},
                   {"GET", "/empty", {}, {FakeAnswer(200, "  \n")}},
                   {"GET", "/trailing", {}, {FakeAnswer(200, "{\"a\":2} garbage")}},
                   {"GET", "/broken", {}, {FakeAnswer(200, "{\"a\":")}},
                   {"GET", "/badutf8", {}, {FakeAnswer(200, "{\"a\":\"\xff\"}")}}});
  auto get = [&](const std::string& path, const ResultTarget& result) {
    return Exec(Context::Background(), fake->baseUrl() + path, "GET", http, std::nullopt, headers,
                std::nullopt, result, "");
  };
  try {
    get("missing", nullptr);
    FAIL();
  } catch (const clientError& e) {
    EXPECT_STREQ(e.what(), "status_code=404, message=, nested_error=<nil>");
  }
  try {
    get("refused", nullptr);
    FAIL();
  } catch (const clientError& e) {
    EXPECT_EQ(e.Code(), 401);
    EXPECT_STREQ(e.what(), "status_code=401, message={\"error\":\"no\"}, nested_error=<nil>");
  }
  bool called = false;
  get("empty", [&](const nlohmann::json&) { called = true; });
  EXPECT_FALSE(called);
  nlohmann::json got;
  get("trailing", [&](const nlohmann::json& j) { got = j; });
  EXPECT_EQ(got["a"], 2);
  EXPECT_THROW(get("broken", [&](const nlohmann::json&) {}), base::Error);
  get("badutf8", [&](const nlohmann::json& j) { got = j; });
  EXPECT_EQ(got["a"], "\xEF\xBF\xBD");
  // Without a result the body is handed back.
  EXPECT_EQ(get("trailing", nullptr).Body, "{\"a\":2} garbage");
}

TEST_F(ExecTest, DoSendsThePreparedRequestAndDecodesAnyStatus) {
  fake->addRoute({"POST", "/up", {}, {FakeAnswer(500, "{\"id\":\"x\"}")}});
  HttpRequest request{"POST",
                      fake->baseUrl() + "up",
                      {{"Content-Type", "text/plain"}, {"X-Api-Key", "test-api-key"}},
                      std::string("raw"),
                      nullptr};
  nlohmann::json got;
  Response response =
      Do(Context::Background(), http, request, [&](const nlohmann::json& j) { got = j; });
  EXPECT_EQ(response.StatusCode, 500);
  EXPECT_EQ(got["id"], "x");
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, "raw");
  EXPECT_EQ(log[0].rawQuery, "");
  EXPECT_EQ(log[0].header("Content-Type"), std::vector<std::string>{"text/plain"});
}

TEST_F(ExecTest, BadUrlIsTheParsersErrorAndNothingIsSent) {
  try {
    Exec(Context::Background(), fake->baseUrl() + "p/%zz", "GET", http, std::nullopt, headers,
         std::nullopt, nullptr, "");
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_NE(std::string(e.what()).find("invalid URL escape \"%zz\""), std::string::npos);
  }
  try {
    Exec(Context::Background(), fake->baseUrl() + "p", "BAD METHOD", http, std::nullopt, headers,
         std::nullopt, nullptr, "");
    FAIL();
  } catch (const clientError& e) {
    EXPECT_EQ(e.Code(), -1);
    EXPECT_EQ(std::string(e.what()),
              "status_code=-1, message=new http request creation error method=BAD METHOD url=" +
                  fake->baseUrl() + "p, nested_error=net/http: invalid method \"BAD METHOD\"");
  }
  EXPECT_TRUE(fake->requests().empty());
}

}  // namespace
}  // namespace keyvera::client::rest
