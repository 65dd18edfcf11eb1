// The Assuan server over a socket pair: built-in commands, dispatch, escaping, line limits and
// the ways a session ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "scd/assuan/common/error.hpp"
#include "scd/assuan/common/pipe.hpp"
#include "scd/assuan/server/server.hpp"
#include "scd/assuan_client.hpp"

namespace keyvera::scd {
namespace {

namespace common = assuan::common;
namespace server = assuan::server;
using testing::AssuanClient;
using testing::dataOf;
using testing::SessionOnSocketPair;
using Lines = std::vector<std::string>;

struct Options : server::SessionState {
  std::vector<std::string> seen;
};

// A small program: ECHO sends its parameters back as data, BIG sends N bytes of "x", STATUS
// sends a status line, FAIL and CRASH fail with a protocol and a plain error, OPTIONS lists the
// options set so far.
class Fixture {
 public:
  Fixture() {
    handlers_["ECHO"] = [](common::Pipe& p, server::SessionState&, const std::string& params) {
      p.WriteData(params);
    };
    handlers_["BIG"] = [](common::Pipe& p, server::SessionState&, const std::string& params) {
      p.WriteData(std::string(std::stoul(params), 'x'));
    };
    handlers_["STATUS"] = [](common::Pipe& p, server::SessionState&, const std::string& params) {
      p.WriteLine("S", params);
    };
    handlers_["FAIL"] = [](common::Pipe&, server::SessionState&, const std::string&) {
      throw common::Error(6, 1, "assuan", "boom");
    };
    handlers_["CRASH"] = [](common::Pipe&, server::SessionState&, const std::string&) {
      throw base::Error("crash");
    };
    handlers_["OPTIONS"] = [](common::Pipe& p, server::SessionState& s, const std::string&) {
      for (const auto& o : static_cast<Options&>(s).seen) {
        p.WriteLine("S", o);
      }
    };
    help_["ECHO"] = {"ECHO text", "sends the text back"};
  }

  std::exception_ptr serve(common::Stream& stream, bool withOptions = true) {
    server::OptionSetter setter;
    if (withOptions) {
      setter = [](server::SessionState& s, const std::string& name, const std::string& value) {
        if (name == "bad") {
          throw common::Error(15, 261, "assuan", "invalid OPTION syntax");
        }
        static_cast<Options&>(s).seen.push_back(name + "=" + value);
      };
    }
    return server::Serve(
        {stream, "ready", handlers_, help_, [] { return std::make_unique<Options>(); }, setter});
  }

 private:
  server::HandlerTable handlers_;
  server::HelpTable help_;
};

TEST(AssuanServer, CommandsAndReplies) {
  Fixture fixture;
  SessionOnSocketPair session([&](common::Stream& s) { return fixture.serve(s); });
  AssuanClient& c = session.client();
  ASSERT_EQ(c.line(), "OK ready");
  const std::string unknown =
      "ERR " + std::to_string((15u << 24) | 275u) + " unknown IPC command <assuan>";
  const std::string badOption =
      "ERR " + std::to_string((15u << 24) | 261u) + " invalid OPTION syntax <assuan>";
  struct Case {
    const char* sent;
    Lines reply;
  } cases[] = {
      {"NOP", {"OK"}},
      {"nop", {"OK"}},
      {"NoP with words", {"OK"}},
      {"ECHO a%0Db%0Ac%25d%5Ce", {"D a%0Db%0Ac%25d%5Ce", "OK"}},
      // A plus sign is not a blank, and %2B is one.
      {"ECHO 1+1%2B1", {"D 1+1+1", "OK"}},
      {"ECHO x%0d%0A", {"D x%0D%0A", "OK"}},
      {"ECHO", {"OK"}},
      {"STATUS PROGRESS 50%25", {"S PROGRESS 50%25", "OK"}},
      {"FAIL", {"ERR " + std::to_string((6u << 24) | 1u) + " boom <assuan>"}},
      {"UNKNOWN", {unknown}},
      {"CANCEL", {unknown}},
      // The server never inquires, so a peer's INQUIRE, data line or END has no meaning here.
      {"INQUIRE NEEDPIN", {unknown}},
      {"D some data", {unknown}},
      {"END", {unknown}},
      {"RESET", {"OK"}},
      {"HELP ECHO", {"# ECHO text", "# sends the text back", "OK"}},
      {"HELP echo", {"ERR " + std::to_string((15u << 24) | 27u) + " not found <assuan>"}},
      {"OPTION", {badOption}},
      {"OPTION a.b=1", {badOption}},
      {"OPTION bad", {badOption}},
      {"OPTION --lc-ctype=C", {"OK"}},
      {"OPTION display :0", {"OK"}},
      {"OPTION flag", {"OK"}},
      {"OPTIONS", {"S --lc-ctype=C", "S display=:0", "S flag=", "OK"}},
  };
  for (const auto& [sent, reply] : cases) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(c.command(sent), reply);
  }
  // Comment, status and blank lines get no answer: the next answer is the NOP's.
  c.send("# a comment\nS PROGRESS\n   \n\r\nNOP\r\n");
  EXPECT_EQ(c.reply(), Lines{"OK"});
  // HELP alone lists the built-in commands, then the program's.
  Lines help = c.command("HELP");
  EXPECT_EQ(help, (Lines{"# NOP", "# OPTION", "# CANCEL", "# BYE", "# RESET", "# END", "# HELP",
                         "# BIG", "# CRASH", "# ECHO", "# FAIL", "# OPTIONS", "# STATUS", "OK"}));
  // BYE closes the connection without a reply.
  c.send("BYE\n");
  EXPECT_EQ(c.line(), "<EOF>");
  EXPECT_EQ(session.endedWith(), "");
}

TEST(AssuanServer, OptionWithoutSetterIsNotImplemented) {
  Fixture fixture;
  SessionOnSocketPair session([&](common::Stream& s) { return fixture.serve(s, false); });
  ASSERT_EQ(session.client().line(), "OK ready");
  EXPECT_EQ(session.client().command("OPTION a=b"),
            Lines{"ERR " + std::to_string((15u << 24) | 69u) + " not implemented <assuan>"});
}

// Every data line fits the peer's 1,000-byte limit, escapes are never cut, and the data comes
// back whole.
TEST(AssuanServer, DataLinesStayWithinThePeersLimit) {
  Fixture fixture;
  SessionOnSocketPair session([&](common::Stream& s) { return fixture.serve(s); });
  AssuanClient& c = session.client();
  ASSERT_EQ(c.line(), "OK ready");
  // 997 bytes fill one line exactly ("D ", 997, LF); 998 need a second.
  EXPECT_EQ(c.command("BIG 997"), (Lines{"D " + std::string(997, 'x'), "OK"}));
  EXPECT_EQ(c.command("BIG 998"), (Lines{"D " + std::string(997, 'x'), "D x", "OK"}));
  EXPECT_EQ(c.command("BIG 20000").size(), 22u);
  // An escape that would end past the limit moves whole to the next line.
  for (size_t lead : {995u, 996u, 997u}) {
    SCOPED_TRACE(lead);
    const std::string data = std::string(lead, 'y') + "%\n\\";
    Lines reply = c.command("ECHO " + std::string(lead, 'y') + "%25%0A%5C");
    for (const auto& l : reply) {
      EXPECT_LE(l.size() + 1, 1000u);
      EXPECT_EQ(l.find('%', l.size() >= 2 ? l.size() - 2 : 0), std::string::npos) << l;
    }
    EXPECT_EQ(dataOf(reply), data);
  }
  // A status line longer than the limit is not sent; the handler's failure ends the session.
  c.send("STATUS " + std::string(998, 's') + "\n");
  EXPECT_EQ(c.line(), "<EOF>");
  EXPECT_EQ(session.endedWith(), "too long command or parameters");
}

TEST(AssuanServer, EndsOfASession) {
  struct Case {
    const char* name;
    std::string sent;
    Lines reply;  // after the greeting
    const char* endedWith;
  } cases[] = {
      {"end of input", "", {"<EOF>"}, "EOF"},
      {"end of input after a last line without LF", "NOP", {"OK", "<EOF>"}, "EOF"},
      {"bad escape", "ECHO 100%\n", {"<EOF>"}, "invalid URL escape \"%\""},
      {"bad escape digits", "ECHO %zz1\n", {"<EOF>"}, "invalid URL escape \"%zz\""},
      {"a line of 65,535 bytes is read",
       "ECHO " + std::string(65530, 'a') + "\nBYE\n",
       {"D " + std::string(997, 'a')},
       ""},
      {"a line of 65,536 bytes is not",
       "ECHO " + std::string(65531, 'a') + "\n",
       {"<EOF>"},
       "token too long"},
      {"a plain handler error", "CRASH\n", {"<EOF>"}, "crash"},
      {"BYE", "BYE\nNOP\n", {"<EOF>"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    SessionOnSocketPair session([&](common::Stream& s) { return fixture.serve(s); });
    AssuanClient& client = session.client();
    ASSERT_EQ(client.line(), "OK ready");
    client.send(c.sent);
    if (c.sent.empty() || c.sent == "NOP") {
      ::shutdown(client.fd(), SHUT_WR);
    }
    for (const auto& expected : c.reply) {
      EXPECT_EQ(client.line(), expected);
    }
    EXPECT_EQ(session.endedWith(), c.endedWith);
  }
}

TEST(AssuanServer, SessionsGetRisingIds) {
  // The trace names each session's channel; two sessions never share one.
  Fixture fixture;
  std::vector<std::uint64_t> ids;
  server::HandlerTable handlers;
  handlers["ID"] = [&](common::Pipe& p, server::SessionState&, const std::string&) {
    ids.push_back(p.Id());
  };
  server::HelpTable help;
  for (int i = 0; i < 2; ++i) {
    SessionOnSocketPair session([&](common::Stream& s) {
      return server::Serve({s,
                            "ready",
                            handlers,
                            help,
                            [] { return std::make_unique<server::SessionState>(); },
                            {}});
    });
    session.client().line();
    session.client().command("ID");
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_GT(ids[1], ids[0]);
}

TEST(AssuanPipe, EscapeAndUnescape) {
  EXPECT_EQ(common::Escape(std::string("a\r\n%\\b\0", 7)), std::string("a%0D%0A%25%5Cb\0", 15));
  EXPECT_EQ(common::Unescape("%41%2b+%0a"), "A++\n");
  EXPECT_THROW(common::Unescape("%4"), base::Error);
  EXPECT_THROW(common::Unescape("%G1"), base::Error);
}

}  // namespace
}  // namespace keyvera::scd
