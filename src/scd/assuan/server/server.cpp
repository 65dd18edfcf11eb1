/*
 * Runs one Assuan session over a stream. Serve numbers the session, makes its state, writes the
 * greeting, then reads one command line at a time and passes it to a Dispatcher. The dispatcher
 * answers BYE, NOP, HELP and OPTION itself and looks other verbs up in the session's handler
 * table. Each command comes back as an Outcome, which either lets the loop go on or carries the
 * exception that ends the session.
 */
#include "scd/assuan/server/server.hpp"

#include <atomic>

#include "base/strings.hpp"
#include "scd/assuan/common/error.hpp"

namespace keyvera::scd::assuan::server {

namespace {

using common::Pipe;

// Shared by all sessions of the process and atomic because sessions may start on different
// threads; the first session gets number 1.
std::atomic<std::uint64_t> sessionCounter{0};

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The built-in commands listed by HELP before the program's own.
constexpr const char* kBuiltins[] = {"NOP", "OPTION", "CANCEL", "BYE", "RESET", "END", "HELP"};

void defaultResetCmd(Pipe&, SessionState&, const std::string&) {
  Trace().Print("Session reset");
}

// How one command ended: go on with the next, or end the session with `error`.
struct Outcome {
  bool end = false;
  std::exception_ptr error;
};

Outcome ended(std::exception_ptr error) {
  return {true, std::move(error)};
}

class Dispatcher {
 public:
  Dispatcher(const Session& session, Pipe& pipe, SessionState& state)
      : session_(session), pipe_(pipe), state_(state) {}

  // The built-in verbs are tested before the table, so a program's own entry for BYE, NOP, HELP or
  // OPTION is not reached. RESET is the exception: a table entry replaces the default handler.
  Outcome dispatch(const common::CommandLine& command) {
    const std::string& verb = command.verb;
    const std::string& params = command.params;
    if (verb == "BYE") {
      return bye();
    }
    if (verb == "NOP") {
      return reply([&] { pipe_.WriteLine("OK", ""); });
    }
    if (verb == "HELP") {
      return help(params);
    }
    if (verb == "OPTION") {
      return option(params);
    }
    if (verb == "RESET") {
      auto it = session_.handlers.find("RESET");
      return run(it != session_.handlers.end() ? it->second : CommandHandler(defaultResetCmd),
                 params);
    }
    auto it = session_.handlers.find(verb);
    if (it == session_.handlers.end()) {
      return reply([&] { pipe_.WriteError(common::ErrUnknownCommand()); });
    }
    return run(it->second, params);
  }

 private:
  // A final reply; a failed write ends the session.
  template <class F>
  Outcome reply(F write) {
    // The exception is kept as an exception_ptr, so Serve can return it with its type intact.
    try {
      write();
      return {};
    } catch (const std::exception& e) {
      Trace().Println("IO error, dropping session:", e.what());
      return ended(std::current_exception());
    }
  }

  // A close that fails replaces SessionFinished as the session's ending error, so the caller can
  // tell the two apart.
  Outcome bye() {
    common::Stream& stream = pipe_.GetStream();
    if (stream.Closable()) {
      try {
        stream.Close();
      } catch (const std::exception& e) {
        Trace().Println("failed to close the connection:", e.what());
        return ended(std::current_exception());
      }
    }
    Trace().Print("OK Session finished");
    return ended(std::make_exception_ptr(common::SessionFinished()));
  }

  Outcome help(const std::string& params) {
    Trace().Print("Help request");
    if (params.empty()) {
      return reply([&] {
        for (const char* builtin : kBuiltins) {
          pipe_.WriteLine("#", builtin);
        }
        // The handler table is a std::map, so the program's verbs follow in sorted order.
        for (const auto& [verb, handler] : session_.handlers) {
          pipe_.WriteLine("#", verb);
        }
        pipe_.WriteLine("OK", "");
      });
    }
    auto it = session_.help.find(params);
    if (it == session_.help.end()) {
      Trace().Println("Help requested for unknown command:", params);
      return reply([&] { pipe_.WriteError(common::ErrNotFound()); });
    }
    return reply([&] {
      for (const auto& line : it->second) {
        pipe_.WriteLine("#", line);
      }
      pipe_.WriteLine("OK", "");
    });
  }

  Outcome option(const std::string& params) {
    if (!session_.optionSetter) {
      Trace().Print("no options supported in this protocol");
      return reply([&] { pipe_.WriteError(common::ErrNotImplemented()); });
    }
    Option opt;
    // A syntax error is answered here and the setter is not called; the session goes on.
    try {
      opt = splitOption(params);
    } catch (const common::Error& e) {
      Trace().Println("malformed request: ", e.what());
      return reply([&] { pipe_.WriteError(e); });
    }
    // Wrapping the setter as a handler gives it the same treatment as a command: OK on return, ERR
    // for a common::Error, end of session for other exceptions.
    return run([&](Pipe&, SessionState& state,
                   const std::string&) { session_.optionSetter(state, opt.name, opt.value); },
               params);
  }

  Outcome run(const CommandHandler& handler, const std::string& params) {
    try {
      // The handler writes its own lines but not the final reply, which is added below; a handler
      // that wrote OK itself would answer twice.
      handler(pipe_, state_, params);
    } catch (const common::Error& e) {
      // This clause stands before the std::exception one so that a protocol error is answered and
      // the session survives it.
      Trace().Println("handler error:", e.what());
      return reply([&] { pipe_.WriteError(e); });
    } catch (const std::exception& e) {
      Trace().Println("handler error:", e.what());
      return ended(std::current_exception());
    }
    return reply([&] { pipe_.WriteLine("OK", ""); });
  }

  const Session& session_;
  Pipe& pipe_;
  SessionState& state_;
};

// Takes the longest run of name characters, then skips exactly one separator. "ttyname=/dev/pts/1"
// stops at n = 7 and the value starts at 8; "a=b=c" gives "a" and "b=c". "name" and "name=" both
// give an empty value, while "my.key" throws because "." is no separator.
Option split(std::string_view params) {
  std::size_t n = 0;
  while (n < params.size() && isNameChar(params[n])) {
    ++n;
  }
  // The value runs to the end of the line and, as "." in the pattern, holds no line feed.
  const bool valid = n > 0 && (n == params.size() || ((params[n] == ' ' || params[n] == '=') &&
                                                      params.find('\n', n) == std::string::npos));
  if (!valid) {
    throw common::ErrInvalidOptionSyntax();
  }
  Option opt;
  opt.name = std::string(params.substr(0, n));
  if (n < params.size()) {
    opt.value = std::string(params.substr(n + 1));
  }
  return opt;
}

}  // namespace

Option splitOption(std::string_view params) {
  return split(params);
}

// Trimming comes after the split, so a leading blank still throws. "name   value " splits at the
// first blank and the remaining blanks around "value" are trimmed away.
Option splitOptionTrimmed(std::string_view params) {
  Option opt = split(params);
  opt.name = std::string(base::trimSpace(opt.name));
  opt.value = std::string(base::trimSpace(opt.value));
  return opt;
}

common::TraceLogger& Trace() {
  static common::TraceLogger logger;
  return logger;
}

std::exception_ptr Serve(const Session& session) {
  Trace().Print("Accepted session");
  Pipe pipe(++sessionCounter, session.stream);
  std::unique_ptr<SessionState> state = session.stateFactory();
  try {
    pipe.WriteLine("OK", session.greeting);
  } catch (const std::exception& e) {
    Trace().Println("IO error, dropping session:", e.what());
    return std::current_exception();
  }
  Dispatcher dispatcher(session, pipe, *state);
  for (;;) {
    common::CommandLine command;
    // The end of input and a closed connection are ordinary endings and return without a trace
    // line; other read errors are logged first.
    try {
      command = pipe.ReadLine();
    } catch (const common::EndOfInput&) {
      return std::current_exception();
    } catch (const common::ClosedConnection&) {
      return std::current_exception();
    } catch (const std::exception& e) {
      Trace().Println("IO error, dropping session:", e.what());
      return std::current_exception();
    }
    Outcome outcome = dispatcher.dispatch(command);
    if (outcome.end) {
      return outcome.error;
    }
  }
}

}  // namespace keyvera::scd::assuan::server
