// `sigil keypair ls` over 10,000 keypairs (100 pages of 100) against the fake service over HTTPS,
// whole processes, against curl fetching the same 100 URLs over one kept-alive connection in the
// same run: rounds interleaved after a warm-up, medians and their ratio, and the TLS handshakes
// each sigil run made (the fake's counter). Run by hand through bench/keypairs/run.sh.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "listing_fake.hpp"
#include "whole_process.hpp"

using namespace keyvera;

namespace {

std::string page(int index) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    const int n = index * 100 + i;
    items.push_back(
        {{"id", "6f1c2f1e-0d4b-4c1a-9d55-" + std::to_string(100000000000 + n)},
         {"alias", "alias-" + std::to_string(n)},
         {"key_alg", n % 2 == 0 ? "RSA" : "ECDSA"},
         {"key_size", 3072},
         {"curve", "P-256"},
         {"key_status", "ACTIVE"},
         {"key_modal_type", "STATIC"},
         {"key_type", "PRODUCTION"},
         {"key_storage", "DISK"},
         {"certificates", {{{"id", "cert-" + std::to_string(n)}, {"default_cert", true}}}},
         {"created_on", "2024-05-06T07:08:09Z"},
         {"modified_on", "2024-05-06T07:08:09.5+02:00"},
         {"team", {{"id", "t1"}, {"name", "Team"}}}});
  }
  return nlohmann::json{{"items", items}, {"total", 10000}, {"offset", index}, {"limit", 100}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_keypairs SIGIL [rounds]\n";
    return 2;
  }
  const std::string sigil = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 15;
  tests::fakes::FakeService fake;
  const bench::ServedListing served =
      bench::serveListing(fake, "quillmark/api/v1/keypairs", 100, page);

  return bench::compareListing({.title = "keypair ls",
                                .listAll = {sigil, "keypair", "ls"},
                                .listOne = {sigil, "keypair", "ls", "--page", "1", "--size", "100"},
                                .sigilEnv = served.sigilEnv,
                                .curl = served.curl,
                                .handshakes = [&fake] { return fake.handshakes(); },
                                .rounds = rounds});
}
