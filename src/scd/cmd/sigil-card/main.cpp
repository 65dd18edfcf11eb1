/*
 * Hands the command line, the system console and the process environment to Main, whose result is
 * the exit status.
 */
#include <string>
#include <vector>

#include "cli/setup/environment.hpp"
#include "platform/console/console.hpp"
#include "scd/sigilcard/root.hpp"

int main(int argc, char** argv) {
  using namespace keyvera;
  const std::vector<std::string> args(argv, argv + argc);
  return scd::sigilcard::Main(args, *platform::console::SystemConsole(),
                              cli::setup::ProcessEnvironment());
}
