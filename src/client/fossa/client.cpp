#include "client/fossa/client.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "api/types/json.hpp"
#include "api/types/record_codec.hpp"
#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "client/context.hpp"
#include "client/rest/exec.hpp"
#include "client/rest/transport.hpp"

namespace keyvera::api::types {
KEYVERA_JSON_RECORD(client::fossa::types::CliOrganization);
}  // namespace keyvera::api::types

namespace keyvera::client::fossa {

namespace {

namespace rest = client::rest;
namespace api_types = api::types;

constexpr int kPageSize = 5;
// A server that never answers a short page would otherwise be asked for ever.
constexpr int kMaxPages = 10000;

class fossaClient final : public Client {
 public:
  fossaClient(std::string host, rest::HttpClientOptions options, rest::Headers headers)
      : host_(std::move(host)), httpClient_(std::move(options)), headers_(std::move(headers)) {}

  IssueTexts GetAllIssues(const api_types::FossaProject& project) override {
    IssueTexts texts;
    texts.vulnerability = GetVulnerabilityIssues(project);
    texts.license = GetLicenseIssues(project);
    return texts;
  }

  fossa::types::CliOrganization GetCliOrganization() override {
    try {
      fossa::types::CliOrganization organization;
      get("/api/cli/organization", std::nullopt,
          [&](const nlohmann::json& json) { api_types::fromJson(json, organization); });
      return organization;
    } catch (...) {
      throw base::Error("failed to fetch organization details from FOSSA API",
                        std::current_exception());
    }
  }

  std::string GetLicenseIssues(const api_types::FossaProject& project) override {
    return getIssuesV2("licensing", project);
  }
  std::string GetVulnerabilityIssues(const api_types::FossaProject& project) override {
    return getIssuesV2("vulnerability", project);
  }

 private:
  void get(const std::string& path, std::optional<rest::Query> query,
           const rest::ResultTarget& result) {
    rest::Exec(client::Context::Background(), host_ + path, "GET", httpClient_, std::move(query),
               headers_, std::nullopt, result, "");
  }

  std::string getIssuesV2(const std::string& category, const api_types::FossaProject& project) {
    std::vector<nlohmann::json> issues;
    try {
      for (int page = 1;; ++page) {
        if (page > kMaxPages) {
          throw base::Error(base::sprintf("the issue list did not end after %d pages", kMaxPages));
        }
        rest::Query query{{"category", {category}},
                          {"scope[type]", {"project"}},
                          {"scope[revision]", {project.Revision}},
                          {"scope[id]", {base::sprintf("custom+%s", project.Project)}},
                          {"page", {std::to_string(page)}},
                          {"count", {std::to_string(kPageSize)}}};
        std::size_t count = 0;
        get("/api/v2/issues", std::move(query), [&](const nlohmann::json& json) {
          if (json.is_object() && json.contains("issues") && json["issues"].is_array()) {
            for (const nlohmann::json& issue : json["issues"]) {
              issues.push_back(issue);
              ++count;
            }
          }
        });
        if (count < static_cast<std::size_t>(kPageSize)) {
          break;
        }
      }
    } catch (...) {
      throw base::Error(base::sprintf("failed to fetch %s issues from FOSSA API", category),
                        std::current_exception());
    }
    if (issues.empty()) {
      return R"({"issues": []})";
    }
    try {
      std::string out = "{\"issues\": [";
      for (std::size_t i = 0; i < issues.size(); ++i) {
        if (i > 0) {
          out += ',';
        }
        // Sorted keys (nlohmann::json objects are), with <, > and & escaped.
        std::string text = api_types::dumpJson(issues[i]);
        std::string escaped;
        escaped.reserve(text.size());
        for (char c : text) {
          if (c == '<') {
            escaped += "\\u003c";
          } else if (c == '>') {
            escaped += "\\u003e";
          } else if (c == '&') {
            escaped += "\\u0026";
          } else {
            escaped += c;
          }
        }
        out += escaped;
      }
      out += "]\n}";
      return out;
    } catch (...) {
      throw base::Error(
          base::sprintf("failed to construct json string for issues type %s", category));
    }
  }

  std::string host_;
  rest::HttpClient httpClient_;
  rest::Headers headers_;
};

}  // namespace

std::unique_ptr<Client> NewClient(const std::string& host, const std::string& apiKey,
                                  bool skipVerify, int timeoutMs) {
  rest::HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(timeoutMs);
  options.tls.useSystemPool = true;
  options.tls.skipVerify = skipVerify;
  rest::Headers headers;
  headers["Authorization"] = {base::sprintf("Bearer %s", apiKey)};
  headers["User-Agent"] = {
      base::sprintf("Sealworks-ClientSDK/%s (%s; %s)", "development", "windows", "amd64")};
  return std::make_unique<fossaClient>(host, std::move(options), std::move(headers));
}

}  // namespace keyvera::client::fossa
