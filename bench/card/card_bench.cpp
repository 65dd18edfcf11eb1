// 200 SETDATA + PKSIGN pairs through one sigil-card session on its standard input, against the
// fake service over HTTPS, and the curl program sending the same 200 sign requests over one
// kept-alive connection. Whole processes, interleaved, after a warm-up; prints both medians and
// their ratio. Run by hand through bench/card/run.sh.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "fakes/fake_service.hpp"
#include "fakes/gpg_keys.hpp"

using namespace keyvera;
using Clock = std::chrono::steady_clock;

namespace {

// main feeds the same 32 digest bytes to both sides, through SETDATA lines for the session and
// through a config file for curl, then times runCard and runCurl in turn from before the fork
// until the child is reaped. runCard talks to its child over two pipes in strict
// request-and-answer order. Both sides sign with the one key served by the fake service, and a
// failure on either side ends the program before a median is printed.
constexpr int kSignatures = 200;

// Takes a copy, so the caller's order is kept. An even count gives the upper of the two middle
// values: 4 values give index 2, the third smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns curl's exit status, or -1 if a signal ended it. Unlike runCard's child, curl inherits
// this process's environment and is looked up on PATH.
int runCurl(const std::string& config) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "--silent", "--fail", "--config", config.c_str(),
           static_cast<char*>(nullptr));
    // Reached only if the exec fails. _exit leaves alone the stdio buffers and exit handlers the
    // child inherited from its parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One daemon: the session on its standard input, answered line by line as gpg-agent does.
bool runCard(const std::string& program, const std::map<std::string, std::string>& env,
             const std::string& digestHex) {
  // `in` feeds the child's standard input and `out` carries its standard output; index 0 is the
  // reading end, 1 the writing end.
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    return false;
  }
  // Owns the strings that envp points into, so it must outlive the execve call.
  std::vector<std::string> envText;
  for (const auto& [k, v] : env)
    envText.push_back(k + "=" + v);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The ending error ("EOF") is not part of the measurement's output.
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    // If the child kept its own copy of this writing end, its standard input would never reach end
    // of file when the parent closes its end.
    close(in[1]);
    close(out[0]);
    std::vector<char*> envp;
    for (auto& e : envText)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  // The parent drops the child's ends. With out[1] still open here, the reading loops below would
  // never see end of file.
  close(in[0]);
  close(out[1]);
  FILE* reader = fdopen(out[0], "r");
  char line[4096];
  // Skips lines until one starts with O or E, the OK or ERR that ends an answer, so the signature
  // data of PKSIGN is passed over. End of stream gives an empty string, which fails every
  // comparison below.
  auto finalLine = [&]() -> std::string {
    while (fgets(line, sizeof line, reader) != nullptr) {
      if (line[0] == 'O' || line[0] == 'E') {
        return line;
      }
    }
    return "";
  };
  // The greeting has to be consumed first, or each later command would be matched with the answer
  // before it. Only its start is compared, as text may follow the OK.
  bool ok = finalLine().rfind("OK", 0) == 0;  // greeting
  const std::string setdata = "SETDATA " + digestHex + "\n";
  const std::string pksign = "PKSIGN --hash=sha256 bench-key\n";
  for (int i = 0; ok && i < kSignatures; ++i) {
    // The && chain keeps the session in step: PKSIGN goes out only once SETDATA is acknowledged,
    // and a short write or another answer ends the loop.
    ok = write(in[1], setdata.data(), setdata.size()) == static_cast<ssize_t>(setdata.size()) &&
         finalLine() == "OK\n" &&
         write(in[1], pksign.data(), pksign.size()) == static_cast<ssize_t>(pksign.size()) &&
         finalLine() == "OK\n";
  }
  // End of input tells the child to finish. Its remaining output is then drained until it closes
  // its side, and only then is it reaped.
  close(in[1]);
  while (fgets(line, sizeof line, reader) != nullptr) {
  }
  fclose(reader);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: card_bench SIGIL_CARD [rounds]\n";
    return 2;
  }
  const std::string program = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 11;
  tests::fakes::FakeService fake;
  const auto key = tests::fakes::makeGpgTestKey("p256", "bench-key");
  fake.addRoutes(tests::fakes::gpgKeypairRoutes({key}));

  // The explicit length is needed because the prefix contains a zero byte, at which a plain C
  // string would stop. With the 32 bytes after it the value is 51 bytes, or 102 hex digits.
  const std::string digest =
      std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                  19) +
      std::string(32, '\x5a');
  const std::map<std::string, std::string> env = {
      {"HOME", fake.dir()},
      {"QV_HOST", fake.baseUrl()},
      {"QV_CA_FILE", fake.caFile()},
      {"QV_API_KEY", "test-api-key"},
      {"QV_CLIENT_CERT_PASSWORD", "unused"},
      {"QV_LOG_DIR", fake.dir()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
  };

  // The same sign requests, with the digest the daemon sends once it took the DigestInfo off.
  const std::string config = fake.dir() + "/curl.cfg";
  {
    const std::string body = nlohmann::json{
        {"hash", base::base64Encode(digest.substr(19))},
        {"sig_alg",
         "NoneWithECDSA"}}.dump();
    std::ofstream out(config);
    for (int i = 0; i < kSignatures; ++i) {
      // "next" starts a fresh set of options in a curl config, so the CA file, headers and data
      // are repeated in each block. The JSON body is dumped a second time as a string, which
      // supplies the quotes and backslashes the config syntax needs.
      if (i > 0)
        out << "next\n";
      out << "cacert = \"" << fake.caFile() << "\"\n"
          << "header = \"X-API-Key: test-api-key\"\n"
          << "header = \"Content-Type: application/json\"\n"
          << "url = \"" << fake.baseUrl() << "quillmark/api/v1/gpg-keypairs/" << key.id
          << "/sign\"\n"
          << "data = " << nlohmann::json(body).dump() << "\n"
          << "output = \"/dev/null\"\n";
    }
  }

  std::vector<double> ours;
  std::vector<double> theirs;
  // The bound is inclusive: the default of 11 makes 12 passes, of which 11 are recorded.
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms up
    auto start = Clock::now();
    if (!runCard(program, env, base::hexEncodeUpper(digest))) {
      std::cerr << "the card session failed\n";
      return 1;
    }
    const double a = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    start = Clock::now();
    if (runCurl(config) != 0) {
      std::cerr << "curl failed\n";
      return 1;
    }
    const double b = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (r > 0) {
      ours.push_back(a);
      theirs.push_back(b);
    }
  }
  std::printf("sigil-card: median %.1f ms for %d signatures over %d rounds\n", median(ours),
              kSignatures, rounds);
  std::printf("curl:       median %.1f ms\n", median(theirs));
  // Above 1 the card session is the slower side: 130 ms against 100 ms prints 1.30.
  std::printf("ratio:      %.2f (goal: at most 1.3)\n", median(ours) / median(theirs));
  return 0;
}
