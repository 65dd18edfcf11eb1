#pragma once

// sigil run as a process against the fake service, in a chosen time zone: the release commands
// read and show local times, so each run names its TZ.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/fake_client.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::command::release::testing {

using tests::fakes::FakeAnswer;
using tests::fakes::FakeRoute;
using tests::fakes::FakeService;
using tests::fakes::LoggedRequest;

inline constexpr const char* kApi = "/quillmark/api/v1/";
inline const std::string kSettingsPath = std::string(kApi) + "settings";
inline const std::string kReleasesPath = std::string(kApi) + "release-windows/";
inline const std::string kComparePath = std::string(kApi) + "release-windows/compare";
inline const std::string kApprovalsPath = std::string(kApi) + "multi-person-approval";
inline const std::string kApprovalRequestPath = std::string(kApi) + "multi-person-approval/request";

// Account settings with teams for keypairs switched by the account's own entry; the default
// says the opposite, so a reader that takes the wrong entry fails the tests.
inline std::string accountSettings(bool teams) {
  const auto entry = [](bool on) {
    return nlohmann::json::array({{{"key", "cvhub.qvk.team.keypair.enabled"},
                                   {"type", "BOOLEAN"},
                                   {"value", on ? "true" : "false"}}});
  };
  return nlohmann::json{{"00000000-0000-0000-0000-000000000000", entry(!teams)},
                        {"5b0a4c1e-acc0-4d2b-9f61-1c2d3e4f5a6b", entry(teams)}}
      .dump();
}

inline std::string testdata(const std::string& name) {
  return testsupport::golden(TESTDATA_DIR, name);
}

// Compares with a golden file; with KEYVERA_UPDATE_GOLDEN=1 in the environment the file is
// written instead (review the change before committing it).
inline void expectGolden(const std::string& actual, const std::string& name) {
  if (const char* update = std::getenv("KEYVERA_UPDATE_GOLDEN");
      update && std::string(update) == "1") {
    std::ofstream(std::string(TESTDATA_DIR) + "/" + name, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, testdata(name));
}

// The pairs of a raw query, decoded no further (the values used here need no decoding).
inline std::map<std::string, std::string> queryPairs(const std::string& raw) {
  std::map<std::string, std::string> pairs;
  if (raw.empty()) {
    return pairs;
  }
  for (const std::string& item : base::split(raw, "&")) {
    const std::size_t eq = item.find('=');
    pairs[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  return pairs;
}

// "METHOD path" of every logged request, in order.
inline std::vector<std::string> calls(const std::vector<LoggedRequest>& requests) {
  std::vector<std::string> out;
  for (const LoggedRequest& request : requests) {
    out.push_back(request.method + " " + request.path.substr(std::string(kApi).size() - 1));
  }
  return out;
}

class SigilRelease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }
  void SetUp() override { fake->reset(); }

  // Teams for keypairs on or off for the coming runs.
  static void teams(bool on) {
    fake->addRoute({"GET", kSettingsPath, std::nullopt, {{200, accountSettings(on)}}});
  }

  platform::process::Result run(const std::vector<std::string>& args,
                                const std::string& tz = "UTC") const {
    platform::process::Options options;
    options.environment = {"HOME=" + home.str(),
                           "PATH=/usr/bin:/bin",
                           "QV_HOST=" + fake->baseUrl(),
                           "QV_CA_FILE=" + fake->caFile(),
                           "QV_API_KEY=test-api-key",
                           "QV_LOG_OUTPUT=discard",
                           "TZ=" + tz};
    std::vector<std::string> words = {"release"};
    words.insert(words.end(), args.begin(), args.end());
    return platform::process::Run(SIGIL_PATH, words, options);
  }

  static inline std::unique_ptr<FakeService> fake;
  testsupport::TempDir home;
};

}  // namespace keyvera::cli::command::release::testing
