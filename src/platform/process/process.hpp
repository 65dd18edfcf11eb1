#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyvera::platform::process {

struct Options {
  // The child's whole environment as NAME=value entries; unset means the parent's environment.
  std::optional<std::vector<std::string>> environment;
  // Fed to the child's standard input, which is then closed (empty: an empty input).
  std::string input;
  // Working directory of the child; empty keeps the parent's.
  std::string directory;
};

struct Result {
  // The exit status; for a child ended by a signal, 128 plus the signal number.
  int exitStatus = 0;
  bool signaled = false;
  std::string out;
  std::string err;
};

// Starts `path` without a shell, each argument passed as it is (argv[0] is `path`), and waits for
// it, collecting standard output and error without deadlock. Throws base::Error when the program
// cannot be started.
Result Run(const std::string& path, const std::vector<std::string>& args,
           const Options& options = {});

// Finds an executable by name along PATH, considering absolute entries only (a relative entry
// would run whatever the current directory holds). A name with a slash is checked as it is.
std::optional<std::string> LookPath(const std::string& name);

// Splits a Windows-style command line into arguments by the C runtime's rules, so that a line
// written for that form reaches a program here as it would there. Blanks and tabs separate
// arguments; double quotes group, and inside them a doubled quote is one literal quote; 2n
// backslashes before a quote give n backslashes and the quote groups, 2n+1 give n and a literal
// quote; other backslashes are literal. The first argument, the program, ends at its closing quote
// or at the first blank or tab and has no escapes. An unclosed quote runs to the end of the line.
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

}  // namespace keyvera::platform::process
