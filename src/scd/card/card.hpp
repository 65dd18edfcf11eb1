#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/context.hpp"
#include "scd/assuan/server/server.hpp"
#include "scd/card/keypair_cache.hpp"

// The virtual OpenPGP card: the signable GPG keypairs that the service holds for the user,
// presented to GnuPG's agent. Every signature is made by the service.
namespace keyvera::scd::card {

inline constexpr const char* kSerialNumber = "D27600000000000000000000";
inline constexpr const char* kAppType = "OPENPGP";

// One session's state: the client context and the digest that SETDATA set.
struct scdState : assuan::server::SessionState {
  explicit scdState(cli::Context& context) : ctx(context) {}
  cli::Context& ctx;
  std::string digest;
};

// One card command: its handler and its help lines.
struct command {
  std::string verb;
  assuan::server::CommandHandler handler;
  std::vector<std::string> help;
};

// The card of one process: the keypair cache all sessions share, the version it reports and the
// socket name GETINFO answers.
class Card {
 public:
  Card(cli::Context& ctx, std::string version);
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // Set once before any session starts.
  void SetSocketName(std::string name) { socketName_ = std::move(name); }
  const std::string& SocketName() const { return socketName_; }

  // The ten commands, in table order.
  const std::vector<command>& Commands() const { return commands_; }
  assuan::server::HandlerTable Handlers() const;
  assuan::server::HelpTable Help() const;
  // A fresh session state bound to the client context.
  std::unique_ptr<assuan::server::SessionState> NewState() const;

 private:
  void serialno(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void learn(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void readkey(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void setdata(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void pksign(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void getattr(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void getinfo(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void keyinfo(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void restart(assuan::common::Pipe& pipe, scdState& state, const std::string& params);
  void killscd(assuan::common::Pipe& pipe, scdState& state, const std::string& params);

  // Loads the cache; a failure becomes "ERR 1 IO error <system>".
  void loadKeypairs(bool force);
  std::string signGPGData(scdState& state, const api::types::GPGKeypair& keypair,
                          const std::string& algorithm);

  cli::Context& ctx_;
  std::string version_;
  std::string socketName_ = "agent.S";
  KeypairCache cache_;
  std::vector<command> commands_;
};

}  // namespace keyvera::scd::card
