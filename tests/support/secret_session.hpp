#pragma once

// Runs the current test again inside a private D-Bus session with its own gnome-keyring (HOME and
// the XDG folders in a temporary directory, unlocked with a test password), so the user's own
// keyring is never touched.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/process.hpp"
#include "support/tempdir.hpp"

extern char** environ;

namespace keyvera::testsupport {

// Set inside the session, so the test knows it is the inner run.
inline constexpr const char* kInPrivateSessionVar = "KEYVERA_IN_PRIVATE_SESSION";

inline bool inPrivateSession() {
  return std::getenv(kInPrivateSessionVar) != nullptr;
}

inline bool privateSessionAvailable() {
  return platform::process::LookPath("gnome-keyring-daemon") &&
         platform::process::LookPath("dbus-run-session");
}

// Whether the run is CI's (CI=true), where a test that cannot run must fail rather than skip.
inline bool underCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

// Skips the test when the private session's tools are missing; fails it instead under CI.
#define KEYVERA_SKIP_WITHOUT_PRIVATE_SESSION()                                                  \
  do {                                                                                          \
    if (!::keyvera::testsupport::privateSessionAvailable()) {                                   \
      if (::keyvera::testsupport::underCI()) {                                                  \
        FAIL() << "gnome-keyring-daemon and dbus-run-session are needed for this test, and CI " \
                  "must run it";                                                                \
      }                                                                                         \
      GTEST_SKIP() << "gnome-keyring-daemon and dbus-run-session are needed for this test";     \
    }                                                                                           \
  } while (false)

inline std::string randomToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    token += std::to_string(random());
  }
  return token;
}

struct SessionRun {
  int status = -1;
  std::string output;
};

// Runs this test (by name) inside the session with `extra` added to its environment. The
// session's HOME is root/home; its output goes to root/session.log.
inline SessionRun runInPrivateSession(const std::filesystem::path& root,
                                      const std::vector<std::string>& extra) {
  const std::filesystem::path home = root / "home";
  const std::filesystem::path runtime = root / "run";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  // An `extra` entry replaces an inherited variable of the same name rather than doubling it.
  const auto overridden = [&extra](const std::string& name) {
    for (const std::string& item : extra) {
      if (item.substr(0, item.find('=')) == name) {
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    const std::string name = item.substr(0, item.find('='));
    if (name == "HOME" || name.starts_with("XDG_") || name.starts_with("DBUS_") ||
        name.starts_with("QV_") || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
        name == kInPrivateSessionVar || overridden(name)) {
      continue;
    }
    env.push_back(item);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.push_back(std::string(kInPrivateSessionVar) + "=1");
  env.push_back("KEYVERA_KEYRING_PASSWORD=test");
  env.insert(env.end(), extra.begin(), extra.end());

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script =
      "printf %s \"$KEYVERA_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock "
      "--components=secrets >\"$XDG_RUNTIME_DIR/keyring-daemon.log\" 2>&1 || exit 97\n"
      "exec \"$1\" --gtest_filter=\"$2\"\n";
  std::vector<std::string> args = {"dbus-run-session", "--", "sh", "-c", script,
                                   "keyvera-session",  self, name};

  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& item : env) {
    envp.push_back(item.data());
  }
  envp.push_back(nullptr);

  const std::string logPath = (root / "session.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  SessionRun run;
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, "dbus-run-session", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    run.output = "could not start dbus-run-session";
    return run;
  }
  // A stuck session must not hang the suite: its process group is ended after two minutes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = readFile(logPath);
  return run;
}

}  // namespace keyvera::testsupport
