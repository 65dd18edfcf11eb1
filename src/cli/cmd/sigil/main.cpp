#include <string>
#include <vector>

#include "cli/context.hpp"
#include "cli/setup/environment.hpp"
#include "cli/sigilx/root.hpp"
#include "platform/console/console.hpp"

int main(int argc, char** argv) {
  using namespace keyvera;
  const std::vector<std::string> args(argv, argv + argc);
  cli::Context ctx;  // the process-wide client context, on the standard streams
  return cli::sigilx::Main(ctx, args, *platform::console::SystemConsole(),
                           cli::setup::ProcessEnvironment());
}
