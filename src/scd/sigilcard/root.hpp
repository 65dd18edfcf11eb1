#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/context.hpp"
#include "cli/setup/credentials_chain.hpp"
#include "cli/setup/environment.hpp"
#include "cmdline/command.hpp"
#include "platform/console/console.hpp"
#include "scd/card/card.hpp"

// sigil-card's start-up: the root command and its options, the sessions, the exit status.
namespace keyvera::scd::sigilcard {

inline constexpr const char* kGreeting = "Corvane Hub Keyvera smart-card server for GnuPG ready";

struct options {
  bool server = true;
  bool multiServer = false;
  // gpg-agent passes its home folder to the card daemon it starts; the daemon has no use for it.
  std::string homedir;
};

// Defines --server, --multi-server and the hidden --homedir.
void installCommonOptions(cmdline::Command& cmd, options& opts);

// Serves the sessions: with multi-server, the socket's sessions on their threads; with server or
// multi-server, one session on `in` and `out`, whose ending error is thrown. Returns at once when
// both are off.
void run(const options& opts, card::Card& card, int in, int out);

std::unique_ptr<cmdline::Command> NewRootCommand(cli::Context& ctx, card::Card& card, options& opts,
                                                 cli::setup::Environment env,
                                                 cli::setup::CredentialHelperFactory store,
                                                 std::string executable);

// The program: signals, the start-from-desktop check, the root command and the exit status.
int Main(const std::vector<std::string>& argv, const platform::console::Console& console,
         cli::setup::Environment env,
         cli::setup::CredentialHelperFactory store = cli::setup::SystemCredentialHelper());

}  // namespace keyvera::scd::sigilcard
