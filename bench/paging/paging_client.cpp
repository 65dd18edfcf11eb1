// One whole "get all" run as a program of its own: every keypair page of the service at the
// given URL through the REST client, the count on standard output. The benchmark times it and
// takes its peak memory against curl fetching the same pages.
// Usage: keyvera-paging-client BASE_URL CA_FILE
#include <chrono>
#include <cstdio>
#include <exception>

#include "client/rest/restclient.hpp"

int main(int argc, char** argv) {
  using namespace keyvera;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BASE_URL CA_FILE\n", argv[0]);
    return 2;
  }
  try {
    client::rest::HttpClientOptions options;
    options.timeout = std::chrono::seconds(30);
    options.tls.caFile = argv[2];
    auto client =
        client::rest::NewClient(options, argv[1], {{"X-API-Key", {"test-api-key"}}}, nullptr);
    const auto all = client->GetAllKeypairs(client::Context::Background());
    std::printf("%zu\n", all.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
