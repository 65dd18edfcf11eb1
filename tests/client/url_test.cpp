#include <gtest/gtest.h>

#include "base/error.hpp"
#include "client/error.hpp"
#include "client/rest/exec.hpp"
#include "client/rest/multipart.hpp"
#include "client/rest/url.hpp"

namespace keyvera::client::rest {
namespace {

TEST(QueryEncoding, NamesInByteOrderValuesInListOrderFormEncoded) {
  Query query{{"offset", {"0"}},
              {"limit", {"100"}},
              {"id", {"b b", "a&c"}},
              {"Z", {"x/y?=%+~._-"}},
              {"é", {""}}};
  EXPECT_EQ(encodeQuery(query),
            "Z=x%2Fy%3F%3D%25%2B~._-&id=b+b&id=a%26c&limit=100&offset=0&%C3%A9=");
  EXPECT_EQ(encodeQuery({}), "");
}

TEST(QueryEncoding, ParseReversesEncode) {
  Query query{{"client_secret", {"s e/c"}}, {"id", {"1", "2"}}};
  EXPECT_EQ(parseQuery(encodeQuery(query)), query);
  EXPECT_EQ(parseQuery("a=%zz&b=1"), (Query{{"b", {"1"}}}));
}

TEST(PathEscape, OneSegment) {
  EXPECT_EQ(pathEscape("ab/c d+e~._-"), "ab%2Fc%20d%2Be~._-");
  EXPECT_EQ(pathEscape("ü"), "%C3%BC");
}

TEST(CanonicalHeaderKey, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"X-API-Key", "X-Api-Key"},       {"user-agent", "User-Agent"},
               {"content-TYPE", "Content-Type"}, {"x", "X"},
               {"bad name", "bad name"},         {"a--b", "A--B"}};
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalHeaderKey(c.in), c.out) << c.in;
  }
}

TEST(SanitizeURL, MasksOnlyANonEmptyClientSecret) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/p?client_secret=abc&b=1", "https://h/p?b=1&client_secret=REDACTED"},
      {"https://h/p?client_secret=abc&client_secret=d", "https://h/p?client_secret=REDACTED"},
      {"https://h/p?client_secret=&b=1", "https://h/p?client_secret=&b=1"},
      {"https://h/p?b=1", "https://h/p?b=1"},
      {"https://h/p", "https://h/p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeURL(c.in), c.out) << c.in;
  }
}

TEST(SanitizeURL, MasksThePasswordOfTheUserPart) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://user:pw@127.0.0.1:9/p", "https://user:***@127.0.0.1:9/p"},
      {"https://user:@h/", "https://user:***@h/"},
      {"https://user@h/p", "https://user@h/p"},
      // The last "@" ends the user part, the first ":" starts the password.
      {"https://u:p@ss:w@rd@h:1/x@y", "https://u:***@h:1/x@y"},
      {"https://h/p?q=a:b@c", "https://h/p?q=a:b@c"},
      {"https://u:pw@h/p?client_secret=s", "https://u:***@h/p?client_secret=REDACTED"},
      {"u:pw@h/p", "u:pw@h/p"},  // no scheme: no user part either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeURL(c.in), c.out) << c.in;
  }
}

TEST(Authority, PartsAsWritten) {
  struct Case {
    const char* url;
    const char* userinfo;
    const char* host;
    const char* port;
  } cases[] = {
      {"https://u:p@Example.com:8443/a", "u:p", "Example.com", "8443"},
      {"https://h", "", "h", ""},
      {"http://[::1]:80/", "", "::1", "80"},
      {"http://[fe80::1]/", "", "fe80::1", ""},
      {"https://h:1?x#y", "", "h", "1"},
      {"example.com/x", "", "", ""},
  };
  for (const auto& c : cases) {
    Authority a = splitAuthority(c.url);
    EXPECT_EQ(a.userinfo, c.userinfo) << c.url;
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
  }
}

TEST(Authority, LoopbackHosts) {
  for (const char* yes :
       {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.2"}) {
    EXPECT_TRUE(isLoopbackHost(yes)) << yes;
  }
  for (const char* no : {"128.0.0.1", "10.0.0.1", "::2", "::ffff:10.0.0.1", "localhost.example",
                         "127.0.0.1.example", ""}) {
    EXPECT_FALSE(isLoopbackHost(no)) << no;
  }
}

TEST(AccountIdRules, QueryRule) {
  EXPECT_EQ(addAccountIdCommonQueryParam(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(addAccountIdCommonQueryParam(Query{}, ""), Query{});
  EXPECT_EQ(addAccountIdCommonQueryParam(std::nullopt, "acc"), (Query{{"account_id", {"acc"}}}));
  EXPECT_EQ(addAccountIdCommonQueryParam(Query{{"account_id", {"x", "y"}}, {"a", {"1"}}}, "acc"),
            (Query{{"a", {"1"}}, {"account_id", {"acc"}}}));
}

TEST(AccountIdRules, BodyRuleSortsEveryLevelAndKeepsIntegersExact) {
  auto body = nlohmann::ordered_json::parse(
      R"({"z":1,"account":{"id":"old"},"b":{"y":9007199254740993,"a":[{"q":1,"p":2}]}})");
  auto out = addAccountIdCommonBodyAttribute(body, "acc");
  EXPECT_EQ(out.dump(),
            R"({"account":{"id":"acc"},"b":{"a":[{"p":2,"q":1}],"y":9007199254740993},"z":1})");
  // No account id: field order kept; a non-object body: unchanged.
  EXPECT_EQ(addAccountIdCommonBodyAttribute(body, "").dump(), body.dump());
  auto list = nlohmann::ordered_json::parse(R"([{"b":1,"a":2}])");
  EXPECT_EQ(addAccountIdCommonBodyAttribute(list, "acc").dump(), list.dump());
}

TEST(UrlParse, AcceptsWhatGoAcceptsAndRejectsMalformed) {
  for (const char* good :
       {"https://h:8443/a?b#c", "example.com", "example.com/x", "http://[::1]:80/"}) {
    EXPECT_NO_THROW(Url::parse(good)) << good;
  }
  struct Case {
    const char* in;
    const char* error;
  } bad[] = {
      {"https://h/\x01", "parse \"https://h/\\x01\": net/url: invalid control character in URL"},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"https://h:8x/", "parse \"https://h:8x/\": invalid port \":8x\" after host"},
      {"https://h/%zz", "parse \"https://h/%zz\": invalid URL escape \"%zz\""},
      // A password never reaches an error text.
      {"https://u:pw@h:8x/", "parse \"https://u:***@h:8x/\": invalid port \":8x\" after host"},
  };
  for (const auto& c : bad) {
    try {
      Url::parse(c.in);
      ADD_FAILURE() << c.in;
    } catch (const base::Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(ClientError, Text) {
  EXPECT_STREQ(clientError(404, "").what(), "status_code=404, message=, nested_error=<nil>");
  clientError local(-1, "request body reading error",
                    std::make_exception_ptr(base::Error("bad value")));
  EXPECT_STREQ(local.what(),
               "status_code=-1, message=request body reading error, nested_error=bad value");
  EXPECT_EQ(local.Code(), -1);
  EXPECT_EQ(local.Message(), "request body reading error");
}

TEST(Multipart, GoFormLayout) {
  MultipartWriter writer("BOUND");
  writer.WriteField("name", "a\"b");
  writer.WriteField("empty", "");
  writer.WriteFile("sarif", "r.sarif", "application/octet-stream", "x\r\ny");
  writer.Close();
  EXPECT_EQ(writer.Body(),
            "--BOUND\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\na\"b"
            "\r\n--BOUND\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n"
            "\r\n--BOUND\r\nContent-Disposition: form-data; name=\"sarif\"; "
            "filename=\"r.sarif\"\r\nContent-Type: application/octet-stream\r\n\r\nx\r\ny"
            "\r\n--BOUND--\r\n");
  EXPECT_EQ(writer.FormDataContentType(), "multipart/form-data; boundary=BOUND");
  MultipartWriter random;
  EXPECT_EQ(random.Boundary().size(), 60u);
  EXPECT_NE(random.Boundary(), MultipartWriter().Boundary());
}

}  // namespace
}  // namespace keyvera::client::rest
