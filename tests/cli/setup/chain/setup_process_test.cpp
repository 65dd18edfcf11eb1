// The built sigil against the fake service: what its set-up refuses before any request, what it
// passes over without waiting, and which libraries it loads for that.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/fifo.hpp"
#include "support/tempdir.hpp"

namespace keyvera {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kTeamsPath = "/quillmark/api/v1/users/me/teams";
const std::string kEmptyTeams =
    "ID                  Name                Signatures Limit    Signatures Running Count   Team "
    "Active\n";

// A home of its own, the fake as the service and no session bus, so a run that reaches the
// credential store fails there at once.
class SigilRun {
 public:
  explicit SigilRun(const std::string& apiKey) : fake_(tests::fakes::FakeOptions{apiKey, false}) {
    fake_.addRoute({"GET", kTeamsPath, {}, {{200, "[]"}}});
  }

  platform::process::Result run(const std::vector<std::string>& args,
                                const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {
        "HOME=" + home_.str(),
        "PATH=/usr/bin:/bin",
        "QV_HOST=" + fake_.baseUrl(),
        "QV_CA_FILE=" + fake_.caFile(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home_.join("no-bus"),
    };
    env.insert(env.end(), extra.begin(), extra.end());
    platform::process::Options options;
    options.environment = env;
    return platform::process::Run(SIGIL_PATH, args, options);
  }

  std::string propertiesPath() const { return home_.join(".quillmark/qvk-config.properties"); }
  const testsupport::TempDir& home() const { return home_; }
  const tests::fakes::FakeService& fake() const { return fake_; }

 private:
  testsupport::TempDir home_;
  tests::fakes::FakeService fake_;
};

TEST(SigilSetupProcess, SecretWithAControlCharacterEndsTheRunBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string file;  // properties file text; empty: none
    std::string source;
  };
  const std::vector<Case> cases = {
      {"environment",
       {"QV_API_KEY=abc\r\nX-Injected: yes", "QV_CLIENT_CERT_PASSWORD=pw"},
       "",
       "environment variable QV_API_KEY"},
      {"properties file, CR LF written as escapes",
       {},
       "QV_API_KEY=abc\\r\\nX-Injected: yes\nQV_CLIENT_CERT_PASSWORD=pw\n",
       "property file {file}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SigilRun sigil("abc");
    if (!c.file.empty()) {
      testsupport::writeFile(sigil.propertiesPath(), c.file);
    }
    std::vector<std::string> env = c.env;
    env.push_back("QV_LOG_OUTPUT=discard");
    const platform::process::Result result = sigil.run({"team", "ls"}, env);
    std::string source = c.source;
    if (const auto at = source.find("{file}"); at != std::string::npos) {
      source.replace(at, 6, sigil.propertiesPath());
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "the API key from the " + source +
                              " holds a control character (such as CR or LF) and is refused\n");
    EXPECT_THAT(result.err + result.out, Not(HasSubstr("Injected")));
    EXPECT_TRUE(sigil.fake().requests().empty()) << "a request was sent";
  }
}

// A FIFO at the properties path is passed over with a warning instead of blocking the run.
TEST(SigilSetupProcess, FifoAtThePropertiesPathIsNotWaitedOn) {
  SigilRun sigil("k-1");
  std::filesystem::create_directories(sigil.home().path() / ".quillmark");
  const testsupport::ReleasedFifo fifo(sigil.propertiesPath());
  const platform::process::Result result =
      sigil.run({"team", "ls"}, {"QV_API_KEY=k-1", "QV_LOG_OUTPUT=stderr"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kEmptyTeams);
  EXPECT_THAT(result.err,
              HasSubstr("Failed to retrieve credentials from property file, proceeding without. "
                        "Error: could not load the properties file, error: read " +
                        sigil.propertiesPath() + ": not a regular file"));
}

// libsecret, glib and the rest come in only when the chain reaches the credential store.
TEST(SigilSetupProcess, SecretServiceLibraryIsLoadedOnlyForTheStore) {
  const platform::process::Result linked = platform::process::Run("/usr/bin/ldd", {SIGIL_PATH});
  ASSERT_EQ(linked.exitStatus, 0) << linked.err;
  for (const char* library : {"libsecret", "libglib", "libgobject", "libgio"}) {
    EXPECT_THAT(linked.out, Not(HasSubstr(library))) << "sigil links " << library;
  }

  SigilRun withSecrets("k-2");
  const platform::process::Result fromEnvironment = withSecrets.run(
      {"team", "ls"},
      {"QV_API_KEY=k-2", "QV_CLIENT_CERT_PASSWORD=p", "QV_LOG_OUTPUT=discard", "LD_DEBUG=files"});
  EXPECT_EQ(fromEnvironment.exitStatus, 0) << fromEnvironment.err;
  EXPECT_THAT(fromEnvironment.err, Not(HasSubstr("libsecret-1.so.0")));

  SigilRun withoutSecrets("");
  const platform::process::Result fromStore =
      withoutSecrets.run({"team", "ls"}, {"QV_LOG_OUTPUT=stderr", "LD_DEBUG=files"});
  EXPECT_THAT(fromStore.err, HasSubstr("libsecret-1.so.0"));
  EXPECT_THAT(fromStore.err,
              HasSubstr("Failed to retrieve credentials from OS, proceeding without. Error: failed "
                        "retrieving credentials from windows credential manager: no Secret "
                        "Service is reachable on the session bus"));
}

}  // namespace
}  // namespace keyvera
