#pragma once

#include <memory>
#include <string>

#include "cli/setup/client_setup.hpp"
#include "client/client.hpp"
#include "fakes/fake_service.hpp"
#include "support/tempdir.hpp"

namespace keyvera::testsupport {

// sigil's service client set up for the fake service: its CA trusted, its API key sent.
inline std::shared_ptr<client::Client> clientForFake(const tests::fakes::FakeService& fake,
                                                     const std::string& apiKey = "test-api-key") {
  cli::setup::CliConfiguration config;
  config.Host = fake.baseUrl();
  config.CAFile = fake.caFile();
  config.APIKey = apiKey;
  config.ConnTimeout = 30000;
  return cli::setup::setupClient(config, {}, cli::setup::userAgent("CLI", "1.59.0"));
}

// The text of a golden file of a test's testdata folder.
inline std::string golden(const std::string& testdataDir, const std::string& name) {
  return readFile(testdataDir + "/" + name);
}

}  // namespace keyvera::testsupport
