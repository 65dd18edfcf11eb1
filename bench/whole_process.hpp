#pragma once

// Timing whole processes for the listing benches: a child started with fork and execve, its
// standard output thrown away (or kept in a file), the clock read around start to reaped exit.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace keyvera::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs argv[0] (a path, not looked up) with exactly `env`, standard output to `out`; its exit
// status, or -1 when it did not exit.
inline int runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& out = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) {
      _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
      envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The wall time of one run in milliseconds; a negative value when it did not exit with 0.
inline double timedRun(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto start = std::chrono::steady_clock::now();
  if (runProcess(argv, env) != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A listing against curl fetching the same pages: the whole listing, curl, and one page alone
// (start-up and set-up apart from the listing), each a whole process.
struct ListingComparison {
  std::string title;                 // "keypair ls"
  std::vector<std::string> listAll;  // sigil and its arguments
  std::vector<std::string> listOne;  // the same for one page
  std::vector<std::string> sigilEnv;
  std::vector<std::string> curl;    // curl and its arguments
  std::function<int()> handshakes;  // the fake service's TLS handshake count
  int rounds = 15;
};

// Runs the three in turn, rounds interleaved after two warm-up rounds, and prints their medians,
// the ratio of the listing to curl and the TLS handshakes of each sigil run; 0 when every sigil
// run made exactly one handshake, 1 otherwise or when a run failed.
inline int compareListing(const ListingComparison& c) {
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> onePage;
  int fewest = 1 << 30;
  int most = -1;
  const auto sigilRun = [&](const std::vector<std::string>& args) {
    const int before = c.handshakes();
    const double ms = timedRun(args, c.sigilEnv);
    const int made = c.handshakes() - before;
    fewest = std::min(fewest, made);
    most = std::max(most, made);
    return ms;
  };
  for (int r = -2; r < c.rounds; ++r) {
    const double a = sigilRun(c.listAll);
    const double b = timedRun(c.curl, {"PATH=/usr/bin:/bin"});
    const double one = sigilRun(c.listOne);
    if (a < 0 || b < 0 || one < 0) {
      std::cerr << (b < 0 ? "curl" : "sigil") << " failed\n";
      return 1;
    }
    if (r >= 0) {
      ours.push_back(a);
      theirs.push_back(b);
      onePage.push_back(one);
    }
  }
  const double a = median(ours);
  const double b = median(theirs);
  std::printf("sigil %s: median %.1f ms over %d rounds\n", c.title.c_str(), a, c.rounds);
  std::printf("curl: median %.1f ms over %d rounds\n", b, c.rounds);
  std::printf("sigil, one page: median %.1f ms\n", median(onePage));
  std::printf("ratio: %.2f (goal: at most 1.3)\n", a / b);
  std::printf("TLS handshakes per sigil run: %d to %d (goal: 1)\n", fewest, most);
  return fewest == 1 && most == 1 ? 0 : 1;
}

}  // namespace keyvera::bench
