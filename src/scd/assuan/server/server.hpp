#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scd/assuan/common/pipe.hpp"
#include "scd/assuan/common/stream.hpp"
#include "scd/assuan/common/trace.hpp"

// The server side of one Assuan session: greeting, the read and dispatch loop, the built-in
// commands, and the dispatch to the program's handler table.
namespace keyvera::scd::assuan::server {

// What a program keeps per session; made once at the start of each session.
struct SessionState {
  virtual ~SessionState() = default;
};

// Writes any status, comment or data lines and returns; the server then answers OK. A
// common::Error makes the server answer its ERR line and go on; any other exception ends the
// session.
using CommandHandler =
    std::function<void(common::Pipe& pipe, SessionState& state, const std::string& params)>;
using HandlerTable = std::map<std::string, CommandHandler>;
using HelpTable = std::map<std::string, std::vector<std::string>>;
using StateFactory = std::function<std::unique_ptr<SessionState>()>;
using OptionSetter =
    std::function<void(SessionState& state, const std::string& name, const std::string& value)>;

struct Session {
  common::Stream& stream;
  std::string greeting;
  const HandlerTable& handlers;
  const HelpTable& help;
  StateFactory stateFactory;
  OptionSetter optionSetter;  // may be empty: OPTION is then not implemented
};

// Runs one session to its end and returns the error that ended it: EndOfInput at the end of
// input, SessionFinished after BYE, otherwise the read, write or handler error.
std::exception_ptr Serve(const Session& session);

struct Option {
  std::string name;
  std::string value;
};

// "name", "name value" or "name=value", the name of ASCII letters, digits, "_" and "-"; anything
// else throws the protocol error "invalid OPTION syntax".
Option splitOption(std::string_view params);
// The same, with both parts trimmed of white space.
Option splitOptionTrimmed(std::string_view params);

// The trace logger of the session layer.
common::TraceLogger& Trace();

}  // namespace keyvera::scd::assuan::server
