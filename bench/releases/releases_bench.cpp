// `sigil release ls` over 10,000 releases (100 pages of 100, two local-time conversions per row)
// against the fake service over HTTPS, and the curl program fetching the same 100 pages over one
// kept-alive connection. Whole processes, interleaved, after a warm-up; prints both medians,
// their ratio, the TLS handshakes of one sigil run and how often that run touched the zone files.
// Run by hand through bench/releases/run.sh.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "whole_process.hpp"

using namespace keyvera;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the JSON pages, registers them as routes of an in-process fake service, and points both
// programs at it: sigil through its environment, curl through a generated config file. One untimed
// run first proves that the full table is printed and counts its handshakes, so the timings that
// follow are of complete listings. The timed rounds then fill four lists, for the full listing and
// for one page with either program, which are reduced to medians at the end. A separate traced
// pass counts zone file accesses, outside the timings because tracing slows a process down.
constexpr int kPages = 100;
// The request strings below spell out limit=100, so a change here must be made there too.
constexpr int kPageSize = 100;

// Rows are numbered across pages, so ids and names stay unique: row 5 of page 3 is n = 305. The
// "offset" field holds the page index, not a row number, as in the request.
std::string page(int index) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < kPageSize; ++i) {
    const int n = index * kPageSize + i;
    char start[32];
    // For n = 305 this gives 2021-06-26T17:05:00. Days stop at 28, so the date exists in every
    // month.
    std::snprintf(start, sizeof start, "2021-%02d-%02dT%02d:%02d:00", n % 12 + 1, n % 28 + 1,
                  n % 24, n % 60);
    items.push_back({{"id", "3f1e2d4c-" + std::to_string(100000 + n)},
                     {"name", "release-" + std::to_string(n)},
                     {"status", "APPROVED"},
                     {"type", "ONLINE"},
                     {"purpose", "SIGN"},
                     {"start_date", start},
                     {"end_date", "2022-01-01T12:00:00"},
                     {"max_signatures", 10},
                     {"used_signatures", 1},
                     {"created_by_user", {{"id", "u-1"}, {"name", "alice"}}},
                     {"team", {{"id", "t-1"}, {"name", "Ops"}}},
                     {"key_pairs", {{{"id", "kp-1"}, {"alias", "code-signing"}}}},
                     {"users", {{{"id", "u-1"}, {"name", "alice"}}}},
                     {"created_on", "2021-01-01T00:00:00Z"},
                     {"modified_on", "2021-01-01T00:00:00Z"}});
  }
  return nlohmann::json{
      {"items", items}, {"total", kPages * kPageSize}, {"offset", index}, {"limit", kPageSize}}
      .dump();
}

// A failed run ends the whole benchmark, since a process that gives up early would otherwise count
// as a fast one.
double timed(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto start = Clock::now();
  if (bench::runProcess(argv, env) != 0) {
    std::cerr << argv[0] << " failed\n";
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: keyvera-releases-bench SIGIL CURL [rounds]\n";
    return 2;
  }
  const std::string sigil = argv[1];
  const std::string curl = argv[2];
  // An odd count gives the median a true middle value.
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 11;

  tests::fakes::FakeService fake;
  std::vector<tests::fakes::FakeRoute> routes;
  // Page bodies are built here, before any clock starts, so generating the JSON is not part of a
  // measured run.
  for (int i = 0; i < kPages; ++i) {
    routes.push_back({"GET",
                      "/quillmark/api/v1/release-windows/",
                      "limit=100&offset=" + std::to_string(i),
                      {{200, page(i)}}});
  }
  fake.addRoutes(routes);

  // A home directory of its own keeps the user's real one out of the runs.
  const std::string home = fake.dir() + "/home";
  std::filesystem::create_directories(home);
  // TZ must stay the last element: the trace pass below removes it with pop_back().
  const std::vector<std::string> sigilEnv = {"HOME=" + home,
                                             "PATH=/usr/bin:/bin",
                                             "QV_HOST=" + fake.baseUrl(),
                                             "QV_CA_FILE=" + fake.caFile(),
                                             "QV_API_KEY=test-api-key",
                                             "TZ=America/Los_Angeles"};
  const std::vector<std::string> sigilArgs = {sigil, "release", "ls"};

  const std::string config = fake.dir() + "/curl.cfg";
  {
    // The enclosing block closes the stream, so the config is fully on disk before curl reads it.
    std::ofstream out(config);
    out << "cacert = \"" << fake.caFile() << "\"\n";
    out << "header = \"X-API-Key: test-api-key\"\n";
    for (int i = 0; i < kPages; ++i) {
      // Each url needs its own output line, because curl pairs them one to one. The path is added
      // without a leading slash, so the base URL has to end in one.
      out << "url = \"" << fake.baseUrl()
          << "quillmark/api/v1/release-windows/?limit=100&offset=" << i
          << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const std::vector<std::string> curlArgs = {curl, "--silent", "--fail", "--config", config};
  const std::vector<std::string> curlOnePageArgs = {
      curl,     "--silent", "--fail",  "--cacert", fake.caFile(), "--header",
      "X-API-Key: test-api-key", "--output", "/dev/null",
      fake.baseUrl() + "quillmark/api/v1/release-windows/?limit=100&offset=0"};

  // One checked run: every row printed, one TLS handshake for all pages.
  const int before = fake.handshakes();
  const std::string table = fake.dir() + "/table.txt";
  if (bench::runProcess(sigilArgs, sigilEnv, table) != 0) {
    std::cerr << "sigil failed\n";
    return 1;
  }
  // The counter runs for the life of the service, so the difference is what this one run made.
  const int handshakes = fake.handshakes() - before;
  std::ifstream tableIn(table);
  int lines = 0;
  for (std::string line; std::getline(tableIn, line);) {
    ++lines;
  }
  // The extra line is the table's header: 10,000 rows make 10,001 lines.
  if (lines != kPages * kPageSize + 1) {
    std::cerr << "sigil printed " << lines << " lines\n";
    return 1;
  }

  // Warm-up, then interleaved rounds.
  timed(sigilArgs, sigilEnv);
  timed(curlArgs, sigilEnv);
  // One page alone: start-up, set-up and one request, what every listing pays before its rows.
  const std::vector<std::string> onePageArgs = {sigil, "release", "ls", "--page", "1"};
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> onePage;
  std::vector<double> curlOnePage;
  // Taking the four in turn spreads a slow spell of the machine over them all instead of loading
  // it on one.
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(timed(sigilArgs, sigilEnv));
    theirs.push_back(timed(curlArgs, sigilEnv));
    onePage.push_back(timed(onePageArgs, sigilEnv));
    curlOnePage.push_back(timed(curlOnePageArgs, sigilEnv));
  }
  // How often one full listing touches the zone files: the rules are read when the zone is
  // made, never per row. With TZ unset glibc would look at /etc/localtime at every tzset().
  std::string zoneAccesses = "strace not found";
  // The trace is optional: without strace at this path the note set above is printed instead of
  // counts.
  if (::access("/usr/bin/strace", X_OK) == 0) {
    zoneAccesses.clear();
    for (const bool unset : {false, true}) {
      std::vector<std::string> env = sigilEnv;
      if (unset) {
        env.pop_back();
      }
      const std::string trace = fake.dir() + "/strace.txt";
      std::vector<std::string> traced = {"/usr/bin/strace",
                                         "-f",
                                         "-o",
                                         trace,
                                         "-e",
                                         "trace=openat,open,stat,newfstatat,statx,access"};
      traced.insert(traced.end(), sigilArgs.begin(), sigilArgs.end());
      bench::runProcess(traced, env);
      std::ifstream in(trace);
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        // A line naming both still counts once. Failed lookups count as well, since strace logs
        // the call whatever its result.
        n += line.find("zoneinfo") != std::string::npos ||
                     line.find("localtime") != std::string::npos
                 ? 1
                 : 0;
      }
      zoneAccesses += (unset ? ", TZ unset: " : "TZ set: ") + std::to_string(n);
    }
  }

  const double a = bench::median(ours);
  const double b = bench::median(theirs);
  std::printf("sigil release ls: %.1f ms, curl: %.1f ms (medians of %d rounds, %d rows)\n", a, b,
              rounds, kPages * kPageSize);
  // The goal is only printed; a higher ratio does not change the exit status. For example, 130 ms
  // against 100 ms gives 1.30.
  std::printf("ratio %.2f (goal at most 1.3); TLS handshakes in one sigil run: %d\n", a / b,
              handshakes);
  std::printf("one page alone: sigil release ls --page 1 %.1f ms, curl %.1f ms\n",
              bench::median(onePage), bench::median(curlOnePage));
  std::printf("zone file accesses in one listing of %d rows: %s\n", kPages * kPageSize,
              zoneAccesses.c_str());
  return 0;
}
