#pragma once

#include <memory>
#include <string>

#include "api/types/scans.hpp"
#include "client/fossa/types.hpp"

// A small client of FOSSA's REST API: the issues of an analysed revision.
namespace keyvera::client::fossa {

inline constexpr const char* kDefaultHost = "https://app.fossa.com";

// The issue texts of both categories, each `{"issues": [...]}` as it goes into a scan summary.
struct IssueTexts {
  std::string vulnerability;
  std::string license;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual IssueTexts GetAllIssues(const api::types::FossaProject& project) = 0;
  virtual types::CliOrganization GetCliOrganization() = 0;
  virtual std::string GetLicenseIssues(const api::types::FossaProject& project) = 0;
  virtual std::string GetVulnerabilityIssues(const api::types::FossaProject& project) = 0;
};

// Bearer authentication with the key, the SDK's fixed User-Agent, the system's roots (unless
// skipVerify) and a whole-request time-out of timeoutMs.
std::unique_ptr<Client> NewClient(const std::string& host, const std::string& apiKey,
                                  bool skipVerify, int timeoutMs);

}  // namespace keyvera::client::fossa
