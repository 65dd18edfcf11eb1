#include <malloc.h>

#include <string>
#include <vector>

#include "cli/context.hpp"
#include "cli/setup/environment.hpp"
#include "cli/sigilx/root.hpp"
#include "platform/console/console.hpp"

int main(int argc, char** argv) {
  using namespace keyvera;
  // A run is short and walks page after page of records: memory handed back to the system after
  // one page would only be faulted in again for the next, which costs more than the decoding.
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  const std::vector<std::string> args(argv, argv + argc);
  cli::Context ctx;  // the process-wide client context, on the standard streams
  return cli::sigilx::Main(ctx, args, *platform::console::SystemConsole(),
                           cli::setup::ProcessEnvironment());
}
