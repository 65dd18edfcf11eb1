// Times whole processes, interleaved: every round starts each command once (the order reversed
// every other round, so neither side always runs on a cache the other warmed), after a warm-up
// whose rounds are not counted. A run is the time from posix_spawn to the end of wait4, so the
// loader, the program and its exit are all in it. Prints the median, the quartiles and the
// largest resident set of each command, and the ratio of each median to the first command's.
//
//   startup_timer [-n ROUNDS] [-w WARMUP] -- CMD ARGS... [:: CMD ARGS...]...
//
// Commands run with this program's environment, standard input from /dev/null and their output
// discarded; a command that exits with a status other than 0 ends the measurement.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<char*> argv;
  std::vector<double> micros;
  long maxRssKiB = 0;
};

// One run; false when it could not start or did not exit with 0.
bool runOnce(Command& command, const posix_spawn_file_actions_t& actions) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", command.argv[0], std::strerror(errno));
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    return false;
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", command.argv[0],
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return false;
  }
  command.micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  command.maxRssKiB = std::max(command.maxRssKiB, usage.ru_maxrss);
  return true;
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double position = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(position);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

std::string label(const Command& command) {
  std::string out;
  for (char* arg : command.argv) {
    if (arg == nullptr) {
      break;
    }
    if (!out.empty()) {
      out += ' ';
    }
    std::string word = arg;
    out += word.size() > 40 ? word.substr(0, 18) + "..." + word.substr(word.size() - 19) : word;
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: startup_timer [-n ROUNDS] [-w WARMUP] -- CMD ARGS... [:: CMD ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  int warmup = 20;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      warmup = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  std::vector<Command> commands(1);
  for (++i; i < argc; ++i) {
    if (std::strcmp(argv[i], "::") == 0) {
      commands.back().argv.push_back(nullptr);
      commands.emplace_back();
    } else {
      commands.back().argv.push_back(argv[i]);
    }
  }
  commands.back().argv.push_back(nullptr);
  if (rounds < 1 || warmup < 0 ||
      std::any_of(commands.begin(), commands.end(),
                  [](const Command& c) { return c.argv.size() < 2; })) {
    return usage();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  for (int round = 0; round < warmup + rounds; ++round) {
    std::vector<Command*> order;
    for (Command& c : commands) {
      order.push_back(&c);
    }
    if (round % 2 == 1) {
      std::reverse(order.begin(), order.end());
    }
    for (Command* c : order) {
      if (!runOnce(*c, actions)) {
        return 1;
      }
      if (round < warmup) {
        c->micros.clear();
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);

  const double base = quantile(commands.front().micros, 0.5);
  std::printf("%d interleaved rounds after %d warm-up rounds\n", rounds, warmup);
  std::printf("%10s %10s %10s %8s %9s  %s\n", "median_us", "q1_us", "q3_us", "ratio", "maxrss_kB",
              "command");
  for (const Command& c : commands) {
    const double median = quantile(c.micros, 0.5);
    std::printf("%10.0f %10.0f %10.0f %8.2f %9ld  %s\n", median, quantile(c.micros, 0.25),
                quantile(c.micros, 0.75), median / base, c.maxRssKiB, label(c).c_str());
  }
  return 0;
}
