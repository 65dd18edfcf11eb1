#include "client/rest/exec.hpp"

#include <algorithm>

#include "api/types/json.hpp"
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "client/error.hpp"

namespace keyvera::client::rest {
namespace {

bool tokenChar(unsigned char c) {
  if (c >= 0x80 || c <= ' ' || c == 0x7f) {
    return false;
  }
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

std::string encodeJson(const nlohmann::ordered_json& value) {
  // No HTML escaping; the encoded value is followed by one newline.
  return api::types::dumpJson(value) + "\n";
}

// Decodes the first JSON value of the body; a blank body leaves the target as it was.
void decodeResult(const std::string& body, const ResultTarget& result) {
  if (!result) {
    return;
  }
  auto value = api::types::parseFirstJson(body);
  if (value) {
    result(*value);
  }
}

// The answer of `exchange` as a Response; a request that got none fails with the context's
// error when the context is done, else with its URL sanitised.
template <class Exchange>
Response wrapped(const Context& ctx, const Exchange& exchange) {
  try {
    HttpResponse answer = exchange();
    return Response{answer.status, std::move(answer.headers), std::move(answer.body)};
  } catch (const UrlError& e) {
    if (ctx.Done()) {
      throw ContextError(ctx.Err());
    }
    throw UrlError(e.Op(), sanitizeURL(e.URL()), e.Cause());
  }
}

Response send(const Context& ctx, const HttpClient& httpClient, const HttpRequest& request) {
  return wrapped(ctx, [&] { return httpClient.send(ctx, request); });
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!tokenChar(c)) {
      return std::string(name);
    }
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

std::optional<Query> addAccountIdCommonQueryParam(std::optional<Query> query,
                                                  const std::string& accountId) {
  if (accountId.empty()) {
    return query;
  }
  if (!query || query->empty()) {
    return Query{{"account_id", {accountId}}};
  }
  (*query)["account_id"] = {accountId};
  return query;
}

nlohmann::ordered_json addAccountIdCommonBodyAttribute(const nlohmann::ordered_json& body,
                                                       const std::string& accountId) {
  if (accountId.empty() || !body.is_object()) {
    return body;
  }
  // Re-reading into a sorted object puts the members in byte order at every level; integers
  // stay exact.
  nlohmann::json sorted;
  try {
    sorted = api::types::parseJson(api::types::dumpJson(body));
  } catch (const std::exception&) {
    return body;
  }
  sorted["account"] = nlohmann::json{{"id", accountId}};
  return nlohmann::ordered_json(sorted);
}

std::string sanitizeURL(const std::string& given) {
  const std::string url = redactPassword(given);
  auto q = url.find('?');
  if (q == std::string::npos) {
    return url;
  }
  auto hash = url.find('#', q);
  std::string raw = url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
  Query query = parseQuery(raw);
  auto secret = query.find("client_secret");
  if (secret == query.end() || secret->second.empty() || secret->second.front().empty()) {
    return url;
  }
  secret->second = {"REDACTED"};
  std::string out = url.substr(0, q + 1) + encodeQuery(query);
  if (hash != std::string::npos) {
    out += url.substr(hash);
  }
  return out;
}

void CheckResponse(const Response& response) {
  if (response.StatusCode >= 200 && response.StatusCode <= 299) {
    return;
  }
  throw clientError(response.StatusCode, response.Body);
}

namespace {

// Exec's request: query and body with the account-id rules, default headers under canonical
// names.
HttpRequest newRequest(const std::string& url, const std::string& method,
                       std::optional<Query> query, const Headers& headers,
                       const std::optional<nlohmann::ordered_json>& body,
                       const std::string& accountId, BodySink onSuccessBody) {
  Url parsed = Url::parse(url);

  query = addAccountIdCommonQueryParam(std::move(query), accountId);
  if (query) {
    parsed.rawQuery = encodeQuery(*query);
    parsed.hasQuery = !parsed.rawQuery.empty();
  }

  if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) {
        return tokenChar(static_cast<unsigned char>(c));
      })) {
    throw clientError(
        -1,
        base::sprintf("new http request creation error method=%s url=%v", method,
                      redactPassword(url)),
        std::make_exception_ptr(base::Error(base::sprintf("net/http: invalid method %q", method))));
  }
  HttpRequest request;
  request.method = method;
  request.url = parsed.requestText();
  request.onSuccessBody = std::move(onSuccessBody);
  if (body) {
    try {
      request.body = encodeJson(addAccountIdCommonBodyAttribute(*body, accountId));
    } catch (...) {
      throw clientError(-1, "request body reading error", std::current_exception());
    }
    request.headers.emplace_back("Content-Type", "application/json");
  }
  for (const auto& [name, values] : headers) {
    std::string key = canonicalHeaderKey(name);
    for (const auto& value : values) {
      request.headers.emplace_back(key, value);
    }
  }
  return request;
}

}  // namespace

Response Exec(const Context& ctx, const std::string& url, const std::string& method,
              const HttpClient& httpClient, std::optional<Query> query, const Headers& headers,
              const std::optional<nlohmann::ordered_json>& body, const ResultTarget& result,
              const std::string& accountId, BodySink onSuccessBody) {
  const HttpRequest request =
      newRequest(url, method, std::move(query), headers, body, accountId, std::move(onSuccessBody));
  Response response = send(ctx, httpClient, request);
  CheckResponse(response);
  decodeResult(response.Body, result);
  return response;
}

PendingExec StartExec(const Context& ctx, const std::string& url, const std::string& method,
                      const HttpClient& httpClient, std::optional<Query> query,
                      const Headers& headers, const std::optional<nlohmann::ordered_json>& body,
                      const std::string& accountId) {
  PendingExec pending;
  pending.ctx_ = ctx;
  try {
    pending.answer_.emplace(httpClient.start(
        ctx, newRequest(url, method, std::move(query), headers, body, accountId, nullptr)));
  } catch (...) {
    pending.failure_ = std::current_exception();
  }
  return pending;
}

Response PendingExec::finish(const ResultTarget& result) {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
  Response response = wrapped(ctx_, [this] { return answer_->wait(); });
  CheckResponse(response);
  decodeResult(response.Body, result);
  return response;
}

Response Do(const Context& ctx, const HttpClient& httpClient, const HttpRequest& request,
            const ResultTarget& result) {
  Response response = send(ctx, httpClient, request);
  decodeResult(response.Body, result);
  return response;
}

}  // namespace keyvera::client::rest
