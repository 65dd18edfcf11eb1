#pragma once

// A listing served by the fake service in pages of 100, and what both sides of its comparison run
// with: sigil's environment, and curl fetching the same pages over one kept-alive connection.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"

namespace keyvera::bench {

struct ServedListing {
  std::vector<std::string> sigilEnv;
  std::vector<std::string> curl;  // curl and its arguments
};

// Serves `pages` pages of the service path `path` ("quillmark/api/v1/keypairs"), page i being
// page(i) at limit=100&offset=i.
inline ServedListing serveListing(tests::fakes::FakeService& fake, const std::string& path,
                                  int pages, const std::function<std::string(int)>& page) {
  std::vector<tests::fakes::FakeRoute> routes;
  for (int i = 0; i < pages; ++i) {
    routes.push_back(
        {"GET", "/" + path, "limit=100&offset=" + std::to_string(i), {{200, page(i)}}});
  }
  fake.addRoutes(routes);

  const std::string config = fake.dir() + "/curl.cfg";
  {
    std::ofstream out(config);
    out << "cacert = \"" << fake.caFile() << "\"\n";
    out << "header = \"X-API-Key: test-api-key\"\n";
    for (int i = 0; i < pages; ++i) {
      out << "url = \"" << fake.baseUrl() << path << "?limit=100&offset=" << i
          << "\"\noutput = \"/dev/null\"\n";
    }
  }
  return {{"HOME=" + fake.dir() + "/home", "PATH=/usr/bin:/bin", "QV_HOST=" + fake.baseUrl(),
           "QV_CA_FILE=" + fake.caFile(), "QV_API_KEY=test-api-key", "QV_LOG_OUTPUT=discard"},
          {"/usr/bin/curl", "--silent", "--fail", "--config", config}};
}

}  // namespace keyvera::bench
