// `sigil logs ls --page 30 --size 100` (31 service pages of 100 signature logs) against the fake
// service over HTTPS, and curl fetching the same 31 URLs over one kept-alive connection. Whole
// processes with output to /dev/null, interleaved, after a warm-up; prints both medians, their
// ratio and the TLS handshakes of one sigil run. Run by hand through bench/logs/run.sh.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "support/tempdir.hpp"
#include "whole_process.hpp"

using namespace keyvera;

namespace {

// Registers 31 JSON pages as routes told apart by their query string, writes a curl config naming
// the same pages, and runs both programs through bench::timedRun. The first run of each is the
// warm-up and also the one whose requests and handshakes are reported; the later rounds alternate
// and yield only times. The fake service's counters grow across runs, so they are read between the
// runs. The page count must stay one above the --page argument, as offsets run from 0 to 30.
constexpr int kPages = 31;
// Routes carry the leading slash, while the curl URLs append the path without it to baseUrl(),
// which has to end in one.
constexpr const char* kPath = "/quillmark/api/v1/signatures";

std::string page(int index) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    // Numbers the records across pages, so ids don't repeat: item 99 of page 30 is 3099.
    const int n = index * 100 + i;
    // Records 0, 7, 14 and so on are marked FAILED, so the listing holds both statuses.
    items.push_back({{"id", "sig-" + std::to_string(n)},
                     {"key_pair", {{"id", "kp-1"}, {"alias", "release-key"}}},
                     {"sig_alg", "SHA256withRSA"},
                     {"signature_type", "HASH"},
                     {"hash", "q83vEjRWeJA="},
                     {"signing_status", n % 7 == 0 ? "FAILED" : "SUCCESS"},
                     {"account", {{"id", "a-1"}, {"name", "Corvane Labs"}}},
                     {"client_ip", "203.0.113.7"},
                     {"created_on", "2024-03-05T14:07:09.250+05:30"},
                     {"created_by_user", {{"id", "u-1"}, {"name", "Dana Reyes"}}}});
  }
  // The offset counts pages, not records: the last page says 30, with a total of 3100.
  return nlohmann::json{
      {"items", items}, {"total", kPages * 100}, {"limit", 100}, {"offset", index}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: keyvera-logs-bench SIGIL [rounds]\n";
    return 2;
  }
  const std::string sigil = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 11;

  tests::fakes::FakeService fake;
  std::vector<tests::fakes::FakeRoute> routes;
  for (int i = 0; i < kPages; ++i) {
    routes.push_back({"GET", kPath, "limit=100&offset=" + std::to_string(i), {{200, page(i)}}});
  }
  fake.addRoutes(routes);

  testsupport::TempDir home;
  const std::vector<std::string> sigilArgs = {sigil, "logs", "ls", "--page", "30", "--size", "100"};
  const std::vector<std::string> sigilEnv = {
      "HOME=" + home.str(), "PATH=/usr/bin:/bin", "QV_HOST=" + fake.baseUrl(),
      "QV_CA_FILE=" + fake.caFile(), "QV_API_KEY=test-api-key"};
  const std::string config = home.str() + "/curl.config";
  {
    // The enclosing block closes the stream, so the config is fully on disk before curl reads it.
    std::ofstream out(config);
    // "fail" turns an HTTP error answer into a non-zero exit, so a missing page doesn't pass as a
    // quick success. These options stand once, because without "next" they hold for all the URLs
    // below.
    out << "silent\nfail\ncacert = \"" << fake.caFile() << "\"\n"
        << "header = \"X-API-Key: test-api-key\"\n";
    for (int i = 0; i < kPages; ++i) {
      // curl pairs outputs with URLs in order, so each URL needs an output line of its own.
      out << "url = \"" << fake.baseUrl() << "quillmark/api/v1/signatures?limit=100&offset=" << i
          << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const std::vector<std::string> curlArgs = {"/usr/bin/curl", "--config", config};
  const std::vector<std::string> curlEnv = {"PATH=/usr/bin:/bin", "HOME=" + home.str()};

  // Warm-up, and the request and handshake count of one run of each.
  const int before = fake.handshakes();
  if (bench::timedRun(sigilArgs, sigilEnv) < 0) {
    std::cerr << "sigil failed\n";
    return 1;
  }
  const int sigilHandshakes = fake.handshakes() - before;
  // Read before curl runs, or curl's requests would be counted too. Nothing was sent earlier, so
  // no starting value is subtracted.
  const std::size_t sigilRequests = fake.requests().size();
  if (bench::timedRun(curlArgs, curlEnv) < 0) {
    std::cerr << "curl failed\n";
    return 1;
  }
  // Takes sigil's share off the total: with 0 before, 1 from sigil and 2 now, curl made 2 - 0 - 1
  // = 1.
  const int curlHandshakes = fake.handshakes() - before - sigilHandshakes;

  std::vector<double> a, b;
  // Alternating the two within a round spreads any drift in the machine's load over both sides.
  for (int r = 0; r < rounds; ++r) {
    a.push_back(bench::timedRun(sigilArgs, sigilEnv));
    b.push_back(bench::timedRun(curlArgs, curlEnv));
  }
  const double ma = bench::median(a), mb = bench::median(b);
  std::printf("sigil logs ls --page 30 --size 100: %zu requests, %d TLS handshake(s)\n",
              sigilRequests, sigilHandshakes);
  std::printf("curl, same %d URLs: %d TLS handshake(s)\n", kPages, curlHandshakes);
  // A ratio of 1.20 means sigil took 120 ms where curl took 100.
  std::printf("medians of %d rounds: sigil %.1f ms, curl %.1f ms, ratio %.2f (goal <= 1.2)\n",
              rounds, ma, mb, ma / mb);
  return 0;
}
