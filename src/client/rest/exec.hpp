#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/context.hpp"
#include "client/rest/transport.hpp"
#include "client/rest/url.hpp"

namespace keyvera::client::rest {

// Header map: name to values, as the caller wrote the names.
using Headers = std::map<std::string, std::vector<std::string>>;

// Where a JSON answer goes: called with the first JSON value of a non-empty body.
using ResultTarget = std::function<void(const nlohmann::json&)>;

// The HTTP answer of one call.
struct Response {
  int StatusCode = 0;
  HeaderList Header;
  std::string Body;
};

// Gives the active account id at every call; empty for none.
using AccountIdSupplier = std::function<std::string()>;

// First letter and every letter after a dash in upper case, the rest in lower case; a name with
// a character that cannot stand in a header name is kept as it is.
std::string canonicalHeaderKey(std::string_view name);

// The account-id query rule: with an id, `account_id` is set to that single value (a new map when
// there is none).
std::optional<Query> addAccountIdCommonQueryParam(std::optional<Query> query,
                                                  const std::string& accountId);
// The account-id body rule: an object body gets `account` = {"id": id} and is written anew with
// its members sorted by name at every level; any other body is sent unchanged.
nlohmann::ordered_json addAccountIdCommonBodyAttribute(const nlohmann::ordered_json& body,
                                                       const std::string& accountId);

// A URL as it may be shown: a non-empty client_secret in its query reads "REDACTED", and the
// password of its user part "***".
std::string sanitizeURL(const std::string& url);

// Passes a status from 200 to 299; otherwise throws clientError with the status and the body.
void CheckResponse(const Response& response);

// One request: query and body with the account-id rules, default headers under canonical names,
// status check, JSON answer into `result`. Without a result the body is handed back unread in
// Response::Body, or, with `onSuccessBody`, a successful answer's body is handed to it as it
// arrives (a download streams into its file) and Response::Body stays empty.
Response Exec(const Context& ctx, const std::string& url, const std::string& method,
              const HttpClient& httpClient, std::optional<Query> query, const Headers& headers,
              const std::optional<nlohmann::ordered_json>& body, const ResultTarget& result,
              const std::string& accountId, BodySink onSuccessBody = nullptr);

// A call sent ahead of its use: the request leaves at StartExec, and finish() reads the answer
// under Exec's rules (status check, JSON answer into `result`). Every failure, one of building
// the request too, is reported by finish(), once.
class PendingExec {
 public:
  Response finish(const ResultTarget& result);

 private:
  friend PendingExec StartExec(const Context&, const std::string&, const std::string&,
                               const HttpClient&, std::optional<Query>, const Headers&,
                               const std::optional<nlohmann::ordered_json>&, const std::string&);
  PendingExec() = default;
  Context ctx_ = Context::Background();
  std::optional<PendingResponse> answer_;
  std::exception_ptr failure_;
};

PendingExec StartExec(const Context& ctx, const std::string& url, const std::string& method,
                      const HttpClient& httpClient, std::optional<Query> query,
                      const Headers& headers, const std::optional<nlohmann::ordered_json>& body,
                      const std::string& accountId);

// A prepared request sent as it is: no account id, no default headers, no status check; the
// answer is decoded into `result` whatever its status.
Response Do(const Context& ctx, const HttpClient& httpClient, const HttpRequest& request,
            const ResultTarget& result);

}  // namespace keyvera::client::rest
