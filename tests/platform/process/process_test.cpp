#include "platform/process/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/tempdir.hpp"

namespace keyvera::platform::process {
namespace {

TEST(Run, CollectsBothStreamsAndStatus) {
  const Result r = process::Run("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.signaled);
}

TEST(Run, ArgumentsReachTheChildUnchangedWithoutAShell) {
  const Result r = process::Run("/bin/echo", {"a b", "$HOME", "'q'", ";", "*"});
  EXPECT_EQ(r.out, "a b $HOME 'q' ; *\n");
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // 1 MiB on each stream, more than a pipe holds, written interleaved.
  const Result r =
      process::Run("/bin/sh", {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"});
  EXPECT_EQ(r.out.size(), 1048576u);
  EXPECT_EQ(r.err.size(), 1048576u);
}

TEST(Run, InputEnvironmentAndDirectory) {
  keyvera::testsupport::TempDir tmp;
  Options options;
  options.input = "fed\n";
  options.environment = std::vector<std::string>{"ONLY=this"};
  options.directory = tmp.str();
  const Result r =
      process::Run("/bin/sh", {"-c", "cat; echo \"$ONLY\"; pwd; env | wc -l"}, options);
  EXPECT_THAT(r.out, testing::StartsWith("fed\nthis\n" + tmp.str() + "\n"));
  // A child that ignores its input still finishes.
  options.input = std::string(1 << 20, 'x');
  EXPECT_EQ(process::Run("/bin/true", {}, options).exitStatus, 0);
}

TEST(Run, SignalAndMissingProgram) {
  const Result r = process::Run("/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.exitStatus, 128 + 9);
  try {
    process::Run("/nonexistent/tool", {});
    FAIL() << "expected an error";
  } catch (const base::Error& e) {
    EXPECT_STREQ(e.what(), "fork/exec /nonexistent/tool: No such file or directory");
  }
}

TEST(LookPath, AbsoluteEntriesOnly) {
  keyvera::testsupport::TempDir tmp;
  const std::string tool = tmp.write("bin/mytool", "#!/bin/sh\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("relative/bin:" + tmp.str() + "/bin:/bin").c_str(), 1);
  EXPECT_EQ(LookPath("mytool"), tool);
  EXPECT_EQ(LookPath("sh"), "/bin/sh");
  EXPECT_EQ(LookPath("no-such-tool-here"), std::nullopt);
  ::setenv("PATH", (tmp.str() + "/bin").c_str(), 1);
  std::filesystem::permissions(tool, std::filesystem::perms::owner_read);
  EXPECT_EQ(LookPath("mytool"), std::nullopt);  // not executable
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(SplitWindowsCommandLine, CRuntimeRules) {
  struct Row {
    std::string line;
    std::vector<std::string> args;
  };
  const std::vector<Row> rows = {
      // The examples of the C runtime's documentation.
      {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
      // The program: quotes group, backslashes are literal.
      {R"("C:\Program Files\x.exe" -a)", {R"(C:\Program Files\x.exe)", "-a"}},
      {R"(C:\dir\"x" y)", {R"(C:\dir\x)", "y"}},
      // Blanks and tabs, leading and repeated; an empty quoted argument; an unclosed quote.
      {"  p\t a \t\tb  ", {"p", "a", "b"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "open end)", {"p", "open end"}},
      // A trailing backslash inside quotes stays, and a folder path keeps its backslashes.
      {R"(p "C:\a b\\" next)", {"p", R"(C:\a b\)", "next"}},
      {R"(p C:\a\b\)", {"p", R"(C:\a\b\)"}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(SplitWindowsCommandLine(row.line), row.args);
  }
}

}  // namespace
}  // namespace keyvera::platform::process
