#include "base/files.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace keyvera::base {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& item : fs::directory_iterator(dir)) {
    out.push_back(item.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ReadRegularFileTest, ReadsRegularFilesAndRefusesEverythingElse) {
  TempDir dir;
  std::string small = dir.write("small.txt", "hello\n");
  std::string big = dir.write("big.bin", std::string(4097, 'x'));
  std::string fifo = dir.join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readRegularFile(small), "hello\n");
  EXPECT_EQ(readRegularFile(big, 4097).size(), 4097u);
  EXPECT_EQ(readRegularFile(dir.write("empty", "")), "");

  struct Case {
    std::string path;
    std::size_t max;
    std::string message;
    int errorNumber;
  };
  std::vector<Case> cases = {
      // A FIFO without a writer would block a plain read forever.
      {fifo, kMaxReadFileBytes, "read " + fifo + ": not a regular file", EINVAL},
      {"/dev/zero", kMaxReadFileBytes, "read /dev/zero: not a regular file", EINVAL},
      {dir.str(), kMaxReadFileBytes, "read " + dir.str() + ": not a regular file", EINVAL},
      {big, 4096, "read " + big + ": file is larger than 4096 bytes", EFBIG},
      {dir.join("missing"), kMaxReadFileBytes,
       "open " + dir.join("missing") + ": No such file or directory", ENOENT},
  };
  for (const auto& c : cases) {
    try {
      readRegularFile(c.path, c.max);
      ADD_FAILURE() << c.path << " was read";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.errorNumber(), c.errorNumber) << c.path;
    }
  }
}

TEST(ReplacingFileTest, NewAndExistingTargets) {
  TempDir dir;
  mode_t oldMask = ::umask(027);
  // A new file: the requested mode less the umask, nothing left beside it.
  {
    ReplacingFile file(dir.join("new.txt"));
    EXPECT_EQ(fs::path(file.tempPath()).parent_path(), dir.path());
    file.write("new ");
    file.write("content");
    EXPECT_EQ(statOf(file.tempPath()).st_mode & 07777, 0600u) << "readable before it is whole";
    file.commit();
  }
  EXPECT_EQ(readFile(dir.join("new.txt")), "new content");
  EXPECT_EQ(statOf(dir.join("new.txt")).st_mode & 07777, 0640u);
  {
    ReplacingFile secret(dir.join("secret.key"), 0600);
    secret.commit();
  }
  EXPECT_EQ(statOf(dir.join("secret.key")).st_mode & 07777, 0600u);

  // An existing file keeps its mode, set-id bits included, whatever the umask.
  std::string existing = dir.write("tool", "old");
  ASSERT_EQ(::chmod(existing.c_str(), 04751), 0);
  {
    ReplacingFile file(existing, 0600);
    file.write("replaced");
    file.commit();
    EXPECT_THROW(file.write("more"), FileError);
    EXPECT_THROW(file.commit(), FileError);
  }
  EXPECT_EQ(readFile(existing), "replaced");
  EXPECT_EQ(statOf(existing).st_mode & 07777, 04751u);
  ::umask(oldMask);

  // In the working folder (a bare name).
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  {
    ReplacingFile bare("bare.txt");
    bare.write("x");
    bare.commit();
  }
  fs::current_path(cwd);
  EXPECT_EQ(readFile(dir.join("bare.txt")), "x");
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{"bare.txt", "new.txt", "secret.key", "tool"}));
}

TEST(ReplacingFileTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  std::string target = dir.write("target", "original");
  {
    ReplacingFile abandoned(target);
    abandoned.write("half");
    EXPECT_TRUE(fs::exists(abandoned.tempPath()));
  }
  EXPECT_EQ(readFile(target), "original");

  // A folder in the target's place cannot be replaced by a file.
  fs::create_directories(dir.path() / "folder" / "inside");
  {
    ReplacingFile file(dir.join("folder"));
    file.write("x");
    try {
      file.commit();
      ADD_FAILURE() << "replaced a folder";
    } catch (const FileError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("rename "));
      EXPECT_EQ(e.errorNumber(), EISDIR);
    }
    EXPECT_FALSE(fs::exists(file.tempPath())) << "removed at once, not only at the scope's end";
  }
  try {
    ReplacingFile nowhere(dir.join("missing/target"));
    ADD_FAILURE() << "made a file in a missing folder";
  } catch (const FileError& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "target"}));
}

// The steps a batch of replacements uses: prepared, flushed, then renamed without a flush of its
// own; a rename of a file that is not prepared is refused and changes nothing.
TEST(ReplacingFileTest, FlushedFilesAreCommittedWithoutAnotherFlush) {
  TempDir dir;
  std::string target = dir.write("target", "original");
  {
    ReplacingFile early(target, 0600);
    early.write("early");
    try {
      early.commitFlushed();
      ADD_FAILURE() << "renamed before it was prepared";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errorNumber(), EINVAL);
    }
  }
  EXPECT_EQ(readFile(target), "original");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"target"}));

  ::chmod(target.c_str(), 0640);
  std::string fresh = dir.join("fresh");
  for (const std::string& path : {target, fresh}) {
    ReplacingFile file(path, 0600);
    file.write("new " + path);
    file.prepare();
    file.flush();
    file.commitFlushed();
    EXPECT_THROW(file.commitFlushed(), FileError);
    EXPECT_THROW(file.flush(), FileError);
    EXPECT_THROW(file.prepare(), FileError);
  }
  syncFolder(dir.path().string());
  EXPECT_EQ(readFile(target), "new " + target);
  EXPECT_EQ(readFile(fresh), "new " + fresh);
  // The attributes are kept or given as by commit().
  EXPECT_EQ(statOf(target).st_mode & 07777, 0640u);
  EXPECT_EQ(statOf(fresh).st_mode & 0700, 0600u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fresh", "target"}));
}

// Runs `body` in a child process that ends with _exit; returns its pid.
pid_t spawn(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// As root: a replaced file keeps another user's ownership; a user who may not give files away
// keeps the group where it is a member of it, and set-id bits are never handed to the writer.
TEST(ReplacingFileTest, OwnerAndGroupAreKeptWherePermitted) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  constexpr gid_t kOtherGroup = 4242;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);

  std::string theirs = dir.write("theirs.pkg", "old");
  ASSERT_EQ(::chown(theirs.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
  {
    ReplacingFile file(theirs);
    file.write("new");
    file.commit();
  }
  struct stat st = statOf(theirs);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  struct Case {
    const char* name;
    gid_t group;  // of the existing file, owned by root
    mode_t mode;
    gid_t expectedGroup;
    mode_t expectedMode;
  };
  const Case cases[] = {
      {"member of the group", kOtherGroup, 06775, kOtherGroup, 02775},
      {"not a member", 0, 06775, kGroup, 00775},
  };
  for (const auto& c : cases) {
    std::string target = dir.write(std::string(c.name) + ".bin", "old");
    ASSERT_EQ(::chown(target.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    pid_t child = spawn([&] {
      gid_t groups[] = {kGroup, kOtherGroup};
      if (::setgroups(2, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) {
        ::_exit(2);
      }
      try {
        ReplacingFile file(target);
        file.write("new");
        file.commit();
      } catch (...) {
        ::_exit(3);
      }
    });
    int status = waitFor(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
    struct stat after = statOf(target);
    EXPECT_EQ(readFile(target), "new") << c.name;
    EXPECT_EQ(after.st_uid, kUser) << c.name;
    EXPECT_EQ(after.st_gid, c.expectedGroup) << c.name;
    EXPECT_EQ(after.st_mode & 07777, c.expectedMode) << c.name;
  }
}

// The temporary path of the file a child holds, for handlers in that child.
char heldTempPath[PATH_MAX];

// A child that holds a replacing file open after `setUp`: it reports the temporary path and
// commits when the parent writes to `go`.
struct Holder {
  pid_t pid = -1;
  std::string tempPath;
  int go = -1;
};

Holder holdOpen(const std::string& target, const std::function<void()>& setUp) {
  int report[2];
  int go[2];
  EXPECT_EQ(::pipe(report), 0);
  EXPECT_EQ(::pipe(go), 0);
  Holder h;
  h.pid = spawn([&] {
    ::close(report[0]);
    ::close(go[1]);
    setUp();
    ReplacingFile file(target);
    file.write("partial");
    std::snprintf(heldTempPath, sizeof heldTempPath, "%s", file.tempPath().c_str());
    std::string line = file.tempPath() + "\n";
    if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ::_exit(4);
    }
    char c;
    while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
    }
    file.commit();
  });
  ::close(report[1]);
  ::close(go[0]);
  h.go = go[1];
  char c;
  while (::read(report[0], &c, 1) == 1 && c != '\n') {
    h.tempPath.push_back(c);
  }
  ::close(report[0]);
  return h;
}

struct SignalCase {
  const char* name;
  int signal;
};

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, RemovesTheTemporaryFileAndEndsWithTheSignal) {
  TempDir dir;
  std::string target = dir.write("package", "original");
  Holder h = holdOpen(target, [] {});
  ASSERT_FALSE(h.tempPath.empty());
  EXPECT_TRUE(fs::exists(h.tempPath));
  ASSERT_EQ(::kill(h.pid, GetParam().signal), 0);
  int status = waitFor(h.pid);
  ::close(h.go);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  EXPECT_EQ(readFile(target), "original");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"package"});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

extern "C" void programHandler(int) {
  ::_exit(::access(heldTempPath, F_OK) != 0 ? 42 : 43);
}

TEST(SignalHandlingTest, TheProgramsOwnHandlerRunsAfterTheCleanUp) {
  TempDir dir;
  std::string target = dir.write("package", "original");
  Holder h = holdOpen(target, [] {
    struct sigaction sa {};
    sa.sa_handler = programHandler;
    ::sigaction(SIGTERM, &sa, nullptr);
  });
  ASSERT_FALSE(h.tempPath.empty());
  ASSERT_EQ(::kill(h.pid, SIGTERM), 0);
  int status = waitFor(h.pid);
  ::close(h.go);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 42) << "43: the program's handler ran before the clean-up";
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"package"});
}

TEST(SignalHandlingTest, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  std::string target = dir.write("package", "original");
  Holder h = holdOpen(target, [] { ::signal(SIGHUP, SIG_IGN); });
  ASSERT_FALSE(h.tempPath.empty());
  // An ignored signal is dropped when sent, so the child goes on and commits.
  ASSERT_EQ(::kill(h.pid, SIGHUP), 0);
  ASSERT_EQ(::write(h.go, "c", 1), 1);
  int status = waitFor(h.pid);
  ::close(h.go);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(target), "partial");
}

extern "C" void otherHandler(int) {}

TEST(SignalHandlingTest, EarlierHandlersAreBackOnceTheLastFileCloses) {
  TempDir dir;
  struct sigaction mine {};
  mine.sa_handler = otherHandler;
  struct sigaction savedInt {};
  struct sigaction savedHup {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &mine, &savedInt);
  ::sigaction(SIGHUP, &ignore, &savedHup);
  auto handlerOf = [](int s) {
    struct sigaction sa {};
    ::sigaction(s, nullptr, &sa);
    return sa.sa_handler;
  };
  {
    auto first = std::make_unique<ReplacingFile>(dir.join("a"));
    ReplacingFile second(dir.join("b"));
    EXPECT_NE(handlerOf(SIGINT), otherHandler);
    EXPECT_NE(handlerOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    first.reset();
    EXPECT_NE(handlerOf(SIGINT), otherHandler) << "one file is still open";
    second.commit();
    EXPECT_EQ(handlerOf(SIGINT), otherHandler);
  }
  EXPECT_EQ(handlerOf(SIGINT), otherHandler);
  EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
  EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
  ::sigaction(SIGINT, &savedInt, nullptr);
  ::sigaction(SIGHUP, &savedHup, nullptr);
}

}  // namespace
}  // namespace keyvera::base
