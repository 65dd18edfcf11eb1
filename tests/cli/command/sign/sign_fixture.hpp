#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/tempdir.hpp"

namespace keyvera::tests::sign {

namespace fs = std::filesystem;
using nlohmann::json;
using tests::fakes::FakeAnswer;
using tests::fakes::FakeService;

inline constexpr const char* kApi = "/quillmark/api/v1/";

inline int sh(const std::string& command) {
  return platform::process::Run("/bin/sh", {"-c", command}).exitStatus;
}

// sigil as a process against one fake service, with the stand-in tool on PATH under every tool
// name, HOME, TMPDIR and the work folder in a fresh temporary folder.
class SigilFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake = std::make_unique<FakeService>(); }
  static void TearDownTestSuite() { fake.reset(); }

  void SetUp() override {
    fake->reset();
    fs::create_directories(tools());
    fs::create_directories(tmp());
    fs::create_directories(work());
    for (const char* name : {"signtool", "jsign", "nuget", "mage", "apksigner", "jarsigner",
                             "osslsigncode", "codesign", "productsign", "mytool"}) {
      // One program stands under each name, so a configured command such as signtool resolves to
      // it through PATH.
      fs::create_symlink(STANDIN_PATH, tools() / name);
    }
  }

  fs::path tools() const { return dir.path() / "tools"; }
  fs::path tmp() const { return dir.path() / "tmp"; }
  // The blank in the name makes every path under it need quoting in a command line.
  fs::path work() const { return dir.path() / "work dir"; }
  fs::path home() const { return dir.path() / "home"; }
  std::string toolLogPath() const { return (dir.path() / "tool.jsonl").string(); }
  std::string controlPath() const { return (dir.path() / "control.json").string(); }

  void control(const json& rules) const {
    std::ofstream(controlPath()) << json{{"rules", rules}}.dump();
  }
  void config(const json& configuration) const {
    fake->addRoute(
        {"GET", std::string(kApi) + "client-tools/sign-config", {}, {{200, configuration.dump()}}});
  }
  // Metadata updates answered for these signature IDs.
  void metadataIds(const std::vector<std::string>& ids) const {
    std::vector<tests::fakes::FakeRoute> routes;
    for (const std::string& id : ids) {
      routes.push_back({"PUT",
                        std::string(kApi) + "signatures/" + id + "/metadata",
                        {},
                        {{200, json{{"id", id}}.dump()}}});
    }
    fake->addRoutes(routes);
  }

  std::vector<json> toolRuns() const {
    std::vector<json> runs;
    std::ifstream in(toolLogPath());
    // Each line is one JSON object for one tool run, in the order of the runs. A missing log gives
    // an empty list, since the stream fails to open and the loop does not start.
    for (std::string line; std::getline(in, line);) {
      runs.push_back(json::parse(line));
    }
    return runs;
  }
  // The metadata updates sent: (signature id, body).
  std::vector<std::pair<std::string, json>> metadataSent() const {
    std::vector<std::pair<std::string, json>> sent;
    const std::string prefix = std::string(kApi) + "signatures/";
    for (const auto& request : fake->requests()) {
      if (request.method == "PUT" && request.path.rfind(prefix, 0) == 0) {
        std::string id = request.path.substr(prefix.size());
        // For signatures/S1/metadata the rest after the prefix is S1/metadata, and the cut at the
        // slash leaves S1.
        id = id.substr(0, id.find('/'));
        sent.emplace_back(id, json::parse(request.body));
      }
    }
    return sent;
  }
  std::string log() const {
    return testsupport::readFile((home() / ".quillmark/logs/sigil.log").string());
  }

  platform::process::Result sigil(const std::vector<std::string>& args,
                                  const std::vector<std::string>& extraEnv = {}) const {
    std::vector<std::string> env = {
        "HOME=" + home().string(),
        "TMPDIR=" + tmp().string(),
        "PATH=" + tools().string() + ":/usr/bin:/bin",
        "QV_HOST=" + fake->baseUrl(),
        "QV_CA_FILE=" + fake->caFile(),
        "QV_API_KEY=test-api-key",
        "QV_LOG_LEVEL=debug",
        "KEYVERA_STANDIN_LOG=" + toolLogPath(),
        "KEYVERA_STANDIN_CONTROL=" + controlPath(),
    };
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    platform::process::Options options;
    options.environment = env;
    options.directory = work().string();
    return platform::process::Run(SIGIL_PATH, args, options);
  }

  // Whatever sigil left in its temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static inline std::unique_ptr<FakeService> fake;
  testsupport::TempDir dir;
};

}  // namespace keyvera::tests::sign
