// Listing 10,000 keypairs (100 pages of 100) from the fake service over HTTPS,
// as whole processes: keyvera-paging-client (the REST client's "get all") against the curl
// program fetching the same 100 URLs over one kept-alive connection. Each run is one process
// started under /usr/bin/time -v, which reports that process's peak memory; the wall time is
// taken around it. After one warm-up run of each, the two alternate, each round changing which
// goes first, and the medians are compared.
// Usage: keyvera-paging-bench PAGING_CLIENT [ROUNDS]   (bench/paging/run.sh builds and runs it)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"

using namespace keyvera;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPages = 100;
constexpr int kPerPage = 100;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A keypair as a list shows it: eight members, about 230 bytes of JSON; as a record it takes
// about 1 KB.
std::string keypair(int n) {
  const std::string id = std::to_string(n);
  return R"({"id":"kp-)" + id + R"(","alias":"alias-)" + id +
         R"(","key_alg":"RSA","key_size":3072,"key_status":"ACTIVE",)"
         R"("created_on":"2024-05-06T07:08:09Z","modified_on":"2024-05-06T07:08:09.5+02:00",)"
         R"("team":{"id":"t1","name":"Team"}})";
}

std::string page(int index) {
  std::string body = R"({"items":[)";
  for (int i = 0; i < kPerPage; ++i) {
    body += (i == 0 ? "" : ",") + keypair(index * kPerPage + i);
  }
  return body + R"(],"total":)" + std::to_string(kPages * kPerPage) + R"(,"offset":)" +
         std::to_string(index) + R"(,"limit":100})";
}

struct Run {
  double ms = 0;
  double peakKiB = 0;
};

// Runs `args` under /usr/bin/time -v with standard output into `out`; fails the benchmark on a
// non-zero exit.
Run timed(const std::vector<std::string>& args, const std::string& out, const std::string& dir) {
  const std::string report = dir + "/time.txt";
  std::vector<std::string> all = {"/usr/bin/time", "-v", "-o", report};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Run run;
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << args[0] << " failed (status " << status << ")\n";
    std::exit(1);
  }
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    const std::string key = "Maximum resident set size (kbytes): ";
    const auto at = line.find(key);
    if (at != std::string::npos) {
      run.peakKiB = std::stod(line.substr(at + key.size()));
    }
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " PAGING_CLIENT [ROUNDS]\n";
    return 2;
  }
  const std::string pagingClient = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 15;
  tests::fakes::FakeService fake;
  std::vector<tests::fakes::FakeRoute> routes;
  for (int i = 0; i < kPages; ++i) {
    routes.push_back({"GET",
                      "/quillmark/api/v1/keypairs",
                      "limit=100&offset=" + std::to_string(i),
                      {{200, page(i)}}});
  }
  fake.addRoutes(routes);

  const std::string config = fake.dir() + "/curl.cfg";
  {
    std::ofstream out(config);
    out << "cacert = \"" << fake.caFile() << "\"\n";
    out << "header = \"X-API-Key: test-api-key\"\n";
    out << "silent\nfail\n";
    for (int i = 0; i < kPages; ++i) {
      out << "url = \"" << fake.baseUrl() << "quillmark/api/v1/keypairs?limit=100&offset=" << i
          << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const std::vector<std::string> ours = {pagingClient, fake.baseUrl(), fake.caFile()};
  const std::vector<std::string> curl = {"/usr/bin/curl", "--config", config};
  const std::string out = fake.dir() + "/out.txt";

  timed(ours, out, fake.dir());  // warm-up: page cache, the service's first answers
  {
    std::ifstream in(out);
    std::size_t count = 0;
    in >> count;
    if (count != static_cast<std::size_t>(kPages * kPerPage)) {
      std::cerr << "the client listed " << count << " keypairs\n";
      return 1;
    }
  }
  timed(curl, "/dev/null", fake.dir());

  std::vector<double> oursMs, curlMs, oursKiB, curlKiB;
  for (int r = 0; r < rounds; ++r) {
    const bool oursFirst = r % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool isOurs = (side == 0) == oursFirst;
      const Run run = timed(isOurs ? ours : curl, isOurs ? out : "/dev/null", fake.dir());
      (isOurs ? oursMs : curlMs).push_back(run.ms);
      (isOurs ? oursKiB : curlKiB).push_back(run.peakKiB);
    }
  }
  const double a = median(oursMs), b = median(curlMs);
  const double m = median(oursKiB), n = median(curlKiB);
  std::printf("%d rounds, %d pages of %d keypairs (%zu bytes a page)\n", rounds, kPages, kPerPage,
              page(0).size());
  std::printf("rest client: median %7.1f ms, peak %7.1f MiB\n", a, m / 1024);
  std::printf("curl:        median %7.1f ms, peak %7.1f MiB\n", b, n / 1024);
  std::printf("time ratio:   %.2f (goal: at most 1.3)\n", a / b);
  std::printf("memory ratio: %.2f (goal: under 2)\n", m / n);
  return 0;
}
