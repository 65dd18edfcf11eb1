// sigil-card as a process: options, exit statuses, the standard-input session, the socket of
// multi-server mode and where the log goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "scd/assuan_client.hpp"
#include "scd/child.hpp"
#include "support/tempdir.hpp"

namespace keyvera::scd {
namespace {

namespace fs = std::filesystem;
using testing::AssuanClient;
using testing::Child;
using testsupport::TempDir;

const std::string kGreeting = "OK Corvane Hub Keyvera smart-card server for GnuPG ready";

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    // Secrets from the environment, so no credential store is asked; nothing is called.
    std::map<std::string, std::string> e = {{"HOME", home_.str()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"QV_HOST", "https://127.0.0.1:9/"},
                                            {"QV_API_KEY", "key"},
                                            {"QV_CLIENT_CERT_PASSWORD", "pw"},
                                            {"QV_LOG_OUTPUT", "discard"},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    for (auto& [k, v] : extra) {
      e[k] = v;
    }
    return e;
  }
  Child start(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), SIGIL_CARD);
    return Child(args, env(std::move(extra)));
  }

  TempDir home_;
};

TEST_F(ProcessTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string input;  // sent, then standard input is closed
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, "", 0, "sigil-card version 1.4.0\n", ""},
      {{"-v"}, "", 0, "sigil-card version 1.4.0\n", ""},
      {{"help"},
       "",
       1,
       "",
       "sigil-card: 'help' is not a sigil-card command.\nSee 'sigil-card --help'\n"},
      {{"--server=false"}, "", 0, "", ""},
      {{"--server=false", "--multi-server=false"}, "", 0, "", ""},
      // Closing standard input right after the greeting.
      {{}, "", 1, kGreeting + "\n", "EOF\n"},
      {{"--server"}, "NOP\n", 1, kGreeting + "\nOK\n", "EOF\n"},
      {{"--server=false", "--multi-server"}, "", 1, kGreeting + "\n", "EOF\n"},
      {{}, "BYE\n", 1, kGreeting + "\n", "\n"},
      // What gpg-agent passes: the home folder is taken and ignored.
      {{"--multi-server", "--homedir", "/somewhere"}, "", 1, kGreeting + "\n", "EOF\n"},
      {{"--homedir=/somewhere"}, "", 1, kGreeting + "\n", "EOF\n"},
      {{"--homedir", "/somewhere", "extra"},
       "",
       1,
       "",
       "sigil-card: 'extra' is not a sigil-card command.\nSee 'sigil-card --help'\n"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args)
      name += a + " ";
    SCOPED_TRACE(name + "<< " + c.input);
    Child child = start(c.args);
    child.write(c.input);
    const Child::Result r = child.finish();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"--server=maybe"}, {"-x"}}) {
    SCOPED_TRACE(bad[0]);
    const Child::Result r = start(bad).finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  const Child::Result help = start({"--help"}).finish();
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Corvane Hub Keyvera for GnuPG\n\nUsage:\n  sigil-card\n", 0), 0u)
      << help.out;
  EXPECT_NE(help.out.find("--multi-server   run in server mode (foreground)"), std::string::npos);
  EXPECT_EQ(help.out.find("homedir"), std::string::npos);
}

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ProcessTest, MultiServerSocket) {
  Child child = start({"--multi-server"});
  ASSERT_EQ(child.line(), kGreeting);
  child.write("GETINFO socket_name\n");
  const std::string data = child.line();
  ASSERT_EQ(child.line(), "OK");
  ASSERT_EQ(data.rfind("D ", 0), 0u);
  const std::string path = data.substr(2);
  const fs::path folder = fs::path(path).parent_path();
  EXPECT_EQ(fs::path(path).filename(), "agent.S");
  EXPECT_EQ(folder.filename().string().rfind("sigil-card." + std::to_string(child.pid()) + ".", 0),
            0u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  {
    // Two socket sessions at once, each with its own channel; one leaves with BYE.
    AssuanClient first(connectTo(path));
    AssuanClient second(connectTo(path));
    ASSERT_EQ(first.line(), kGreeting);
    ASSERT_EQ(second.line(), kGreeting);
    EXPECT_EQ(second.command("GETINFO socket_name"), (std::vector<std::string>{"D " + path, "OK"}));
    first.send("BYE\n");
    EXPECT_EQ(first.line(), "<EOF>");
    EXPECT_EQ(second.command("NOP"), std::vector<std::string>{"OK"});
  }

  if (::geteuid() == 0) {
    // A user other than the daemon's is turned away before the greeting, even where the
    // folder's rights would let it in.
    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0777);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(3);
      }
      const int fd = connectTo(path);
      if (fd < 0) {
        ::_exit(4);
      }
      char c;
      ::_exit(::read(fd, &c, 1) == 0 ? 0 : 5);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no setuid, 4: no connect, 5: greeted";
  } else {
    GTEST_LOG_(INFO) << "not root: the other-user check is not exercised";
  }

  // A session still open when standard input ends does not keep the daemon alive.
  AssuanClient lingering(connectTo(path));
  EXPECT_EQ(lingering.line(), kGreeting);
  const Child::Result r = child.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "EOF\n");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(lingering.line(), "<EOF>");
}

TEST_F(ProcessTest, LogAndTraceOutput) {
  TempDir logs;
  // At level error the protocol trace still reaches the log file.
  {
    Child child = start(
        {}, {{"QV_LOG_OUTPUT", "file"}, {"QV_LOG_DIR", logs.str()}, {"QV_LOG_LEVEL", "error"}});
    const pid_t pid = child.pid();
    child.write("NOP\n");
    const Child::Result r = child.finish();
    EXPECT_EQ(r.out, kGreeting + "\nOK\n");
    const std::string log = testsupport::readFile(logs.join("sigil-card.log"));
    const std::string prefix = "sigil-card[" + std::to_string(pid) + "]: ";
    EXPECT_NE(log.find("]: chan_"), std::string::npos) << log;
    EXPECT_NE(log.find("<- NOP\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("level="), std::string::npos) << log;
    EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
  }
  // Standard output carries the protocol: a log asked for there goes to standard error.
  {
    Child child = start({}, {{"QV_LOG_OUTPUT", "stdout"}});
    child.write("NOP\n");
    const Child::Result r = child.finish();
    EXPECT_EQ(r.out, kGreeting + "\nOK\n");
    EXPECT_NE(r.err.find("standard output carries the Assuan protocol"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("chan_"), std::string::npos) << r.err;
  }
}

TEST_F(ProcessTest, RequestsCarryTheDaemonsUserAgentAndNoAccount) {
  tests::fakes::FakeService fake;
  fake.addRoute(
      {"GET",
       "/quillmark/api/v1/gpg-keypairs",
       std::nullopt,
       {tests::fakes::FakeAnswer(200, R"({"items":[],"total":0,"offset":0,"limit":100})")}});
  Child child = start(
      {},
      {{"QV_HOST", fake.baseUrl()}, {"QV_CA_FILE", fake.caFile()}, {"QV_API_KEY", "test-api-key"}});
  child.write("KEYINFO\n");
  const Child::Result r = child.finish();
  EXPECT_EQ(r.out, kGreeting + "\nOK\n");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"),
            std::vector<std::string>{"Keyvera-GnuPG-SCD/1.4.0 (windows; amd64)"});
  EXPECT_EQ(requests[0].header("X-Api-Key"), std::vector<std::string>{"test-api-key"});
  EXPECT_EQ(requests[0].rawQuery.find("account"), std::string::npos);
}

}  // namespace
}  // namespace keyvera::scd
