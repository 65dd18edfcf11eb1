/*
 * Starts the daemon and serves its sessions. Main sets the signals, builds the root command and
 * turns its result into an exit status. The command's pre-run hook creates the service client, and
 * then run serves one session on standard input and output, with a socket server beside it in
 * multi-server mode. The end of the standard-input session stops the socket server too.
 */
#include "scd/sigilcard/root.hpp"

#include <signal.h>

#include <chrono>
#include <iostream>
#include <optional>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "scd/assuan/common/stream.hpp"
#include "scd/assuan/server/server.hpp"
#include "scd/sigilcard/setup.hpp"
#include "scd/sigilcard/socket_server.hpp"

namespace keyvera::scd::sigilcard {

namespace {

namespace server = assuan::server;

// Rejects positional arguments, naming the first one in the message.
void noArgs(cmdline::Command&, const std::vector<std::string>& args) {
  if (args.empty()) {
    return;
  }
  throw base::Error(base::sprintf("%s: '%s' is not a %s command.\nSee '%s --help'", "sigil-card",
                                  args.front(), "sigil-card", "sigil-card"));
}

// Interrupts and termination requests do not end the daemon: its standard-input session does.
// A peer that went away makes writes fail instead of killing the process.
void installSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) {
    ::sigaction(sig, &ignore, nullptr);
  }
}

}  // namespace

void installCommonOptions(cmdline::Command& cmd, options& opts) {
  cmd.Flags().BoolVar(&opts.server, "server", true, "run in server mode (foreground)");
  cmd.Flags().BoolVar(&opts.multiServer, "multi-server", false, "run in server mode (foreground)");
  cmd.Flags().StringVar(&opts.homedir, "homedir", "", "GnuPG home directory (ignored)");
  cmd.Flags().MarkHidden("homedir");
}

// The sessions hold references to the two tables, which live in this frame. The socket server is
// declared after them and so is destroyed first.
void run(const options& opts, card::Card& card, int in, int out) {
  const server::HandlerTable handlers = card.Handlers();
  const server::HelpTable help = card.Help();
  auto serve = [&](assuan::common::Stream& stream) {
    // The empty setter accepts every well-formed OPTION and ignores it, where a missing setter
    // would answer "not implemented".
    return server::Serve({stream, kGreeting, handlers, help, [&card] { return card.NewState(); },
                          [](server::SessionState&, const std::string&, const std::string&) {}});
  };
  std::optional<SocketServer> sockets;
  if (opts.multiServer) {
    sockets.emplace([&](assuan::common::Stream& connection) { serve(connection); });
    // The name has to be set before Start, because GETINFO reads it without a lock on the session
    // threads.
    card.SetSocketName(sockets->Path());
    sockets->Start();
  }
  if (!opts.server && !opts.multiServer) {
    return;
  }
  assuan::common::ReadWriter stdio(in, out);
  std::exception_ptr ended = serve(stdio);
  if (sockets) {
    sockets->Stop();
  }
  // Serve returns an error for each way a session can end, SessionFinished after BYE included, so
  // the pointer is not null and run leaves by exception here.
  std::rethrow_exception(ended);
}

// The hooks keep references to ctx, card and opts, so these must outlive the returned command;
// Main declares them before it.
std::unique_ptr<cmdline::Command> NewRootCommand(cli::Context& ctx, card::Card& card, options& opts,
                                                 cli::setup::Environment env,
                                                 cli::setup::CredentialHelperFactory store,
                                                 std::string executable) {
  auto root = std::make_unique<cmdline::Command>("sigil-card");
  root->Short = "Corvane Hub Keyvera for GnuPG";
  root->Version = kVersion;
  root->SilenceUsage = true;
  // Main prints the error itself, so the command must not print it as well.
  root->SilenceErrors = true;
  root->DisableFlagsInUseLine = true;
  root->Args = noArgs;
  root->PersistentPreRun = [&ctx, env = std::move(env), store = std::move(store),
                            executable = std::move(executable)](cmdline::Command&,
                                                                const std::vector<std::string>&) {
    // Runs before the Run hook, because the card's cache loader and signing both use the client
    // from this context.
    ctx.SetClient(setup(env, executable, store));
  };
  root->Run = [&opts, &card](cmdline::Command&, const std::vector<std::string>&) {
    run(opts, card, 0, 1);
  };
  root->PersistentPostRun = [&ctx](cmdline::Command&, const std::vector<std::string>&) {
    ctx.ResetAccountId();
  };
  root->SetOut(std::cout);
  root->SetErr(std::cout);
  installCommonOptions(*root, opts);
  return root;
}

int Main(const std::vector<std::string>& argv, const platform::console::Console& console,
         cli::setup::Environment env, cli::setup::CredentialHelperFactory store) {
  // Done first, so that the signals are already ignored when sessions begin.
  installSignals();
  if (console.StartedFromDesktop()) {
    std::cout << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n"
              << std::flush;
    console.Pause(std::chrono::seconds(5));
    return 1;
  }
  cli::Context ctx;
  card::Card card(ctx, kVersion);
  options opts;
  std::unique_ptr<cmdline::Command> root =
      NewRootCommand(ctx, card, opts, std::move(env), std::move(store),
                     argv.empty() ? std::string("sigil-card") : argv.front());
  // Drops the program name. An empty argv gets an empty range, since begin() + 1 would be past its
  // end.
  const cmdline::Command::ExecuteResult result = root->ExecuteC(
      std::vector<std::string>(argv.empty() ? argv.end() : argv.begin() + 1, argv.end()));
  std::cout.flush();
  if (result.error) {
    std::cerr << base::errorText(result.error) << '\n' << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace keyvera::scd::sigilcard
