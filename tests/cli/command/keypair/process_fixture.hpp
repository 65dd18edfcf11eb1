#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/tempdir.hpp"

// sigil run as a process against the fake service over HTTPS, in a fresh home, with the fake's
// request log at hand.
namespace keyvera::testsupport {

inline constexpr const char* kApi = "/quillmark/api/v1/";

inline std::string apiPath(const std::string& rest) {
  return std::string(kApi) + rest;
}

// The account settings answer with the keypair team setting among the defaults.
inline std::string teamSettings(bool enabled) {
  return std::string(R"({"00000000-0000-0000-0000-000000000000":[)"
                     R"({"key":"cvhub.qvk.team.keypair.enabled","type":"boolean","value":")") +
         (enabled ? "true" : "false") + R"("}]})";
}

// Compares with a golden file of the test's testdata folder; with KEYVERA_UPDATE_GOLDEN set in
// the environment the file is written instead (then read the diff before committing it).
inline void expectGolden(const std::string& testdataDir, const std::string& name,
                         const std::string& actual) {
  const std::string path = testdataDir + "/" + name;
  if (std::getenv("KEYVERA_UPDATE_GOLDEN") != nullptr) {
    writeFile(path, actual);
    return;
  }
  EXPECT_EQ(actual, readFile(path)) << "golden file " << name;
}

class SigilProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<tests::fakes::FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override { fake->reset(); }

  platform::process::Result run(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}) const {
    platform::process::Options options;
    options.environment = {"HOME=" + home.str(), "PATH=/usr/bin:/bin", "QV_HOST=" + fake->baseUrl(),
                           "QV_CA_FILE=" + fake->caFile(), "QV_API_KEY=test-api-key"};
    options.environment->insert(options.environment->end(), env.begin(), env.end());
    return platform::process::Run(SIGIL_PATH, args, options);
  }

  // The requests that reached the fake with this method and path.
  static std::vector<tests::fakes::LoggedRequest> requestsTo(const std::string& method,
                                                             const std::string& path) {
    std::vector<tests::fakes::LoggedRequest> out;
    for (const auto& request : fake->requests()) {
      if (request.method == method && request.path == path) {
        out.push_back(request);
      }
    }
    return out;
  }

  // The JSON body of the only request to the method and path.
  static nlohmann::json onlyBody(const std::string& method, const std::string& path) {
    const auto requests = requestsTo(method, path);
    EXPECT_EQ(requests.size(), 1u) << method << " " << path;
    if (requests.size() != 1) {
      return nullptr;
    }
    return nlohmann::json::parse(requests.front().body);
  }

  std::filesystem::path logFile() const { return home.path() / ".quillmark/logs/sigil.log"; }

  static inline std::unique_ptr<tests::fakes::FakeService> fake;
  TempDir home;
};

}  // namespace keyvera::testsupport
