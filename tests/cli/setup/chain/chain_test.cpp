// The credential chain over environment, properties file and an in-memory credential store: the
// values, their source words, the log records, and which sources were asked at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "cli/setup/credentials_chain.hpp"
#include "pkg/credentials/impl/helper.hpp"
#include "platform/credstore/memory.hpp"
#include "support/failure_text.hpp"
#include "support/log_capture.hpp"
#include "support/tempdir.hpp"

namespace keyvera::cli::setup {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Drives getCredential and getSecretCredentials with a map as the environment, a properties file
// in a temporary folder and a MemoryStore behind a helper factory. The cases fix the precedence of
// environment, then file, then store, decided for the API key and the password separately. Each
// source has its own marker value, so a result shows where it came from and a search of the log
// can find a leaked secret. In the table tests the sources are prepared before the LogCapture
// starts, which keeps the set-up's own records out of the comparison.
constexpr const char* kEnvKey = "ENV-KEY-7f3a";
constexpr const char* kEnvPw = "ENV-PW-7f3a";
constexpr const char* kFileKey = "FILE-KEY-7f3a";
constexpr const char* kFilePw = "FILE-PW-7f3a";
constexpr const char* kStoreKey = "STORE-KEY-7f3a";
constexpr const char* kStorePw = "STORE-PW-7f3a";

// The expected records begin with their level. The {file} mark is replaced by the real path just
// before the comparison, since the temporary folder is known only at run time.
const std::string kApiEnv = "info: Picking up API Key from Environment variable";
const std::string kPwEnv = "info: Picking up Client Certificate Password from Environment variable";
const std::string kApiFile =
    "info: Picking up API Key from Property file({file}) since there is no Environment variable "
    "for it";
const std::string kPwFile =
    "info: Picking up Client Certificate Password from Property file({file}) since there is no "
    "Environment variable for it";
const std::string kApiStore =
    "info: Picking up API Key from OS Credential Store since there is no Property File or "
    "Environment variable for it";
const std::string kPwStore =
    "info: Picking up Client Certificate Password from OS Credential Store since there is no "
    "Property File or Environment variable for it";
const std::string kNoFile =
    "warning: Failed to retrieve credentials from property file, proceeding without. Error: "
    "property file does not exist at {file}";
const std::string kNoEntry =
    "warning: Failed to retrieve credentials from OS, proceeding without. Error: failed "
    "retrieving credentials from windows credential manager: credentials not found in native "
    "keychain";

// The returned function owns the map, so it can outlive the caller's copy. A name that is missing
// gives nullopt, while a blank value is passed on as it is, leaving it to the chain to treat
// blanks as unset. The name is copied into a std::string because this map's find does not take a
// string_view.
Environment mapEnvironment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// One case: the sources to prepare and what the chain must make of them. The initialisers of want
// give the API key, the password, and then the source of each in the same order.
struct Row {
  std::string name;
  std::map<std::string, std::string> env;
  std::optional<std::string> file;                      // properties file text; none: no file
  std::optional<pkg::credentials::Credentials> stored;  // none: empty store
  std::optional<std::string> storeFailure;              // the store's listing fails with this text
  ResolvedCredentials want;
  // True when the helper factory must be called at least once; the number of calls is not fixed.
  bool storeAsked;
  std::vector<std::string> records;  // info and warning records, {file} for the path
};

std::vector<Row> rows() {
  // The placeholder is never closed, so loading this file fails. The first row uses it to show
  // that the file is not read when both variables are set: reading it would add a warning to the
  // records. The last row puts it after a good API key, and that key must not be used either.
  const std::string malformed = "UNRELATED=${oops\n";
  return {
      {"both variables: neither file nor store is read",
       {{"QV_API_KEY", kEnvKey}, {"QV_CLIENT_CERT_PASSWORD", kEnvPw}},
       malformed,
       pkg::credentials::Credentials{kStoreKey, kStorePw},
       std::nullopt,
       {kEnvKey, kEnvPw, "environment variable", "environment variable"},
       false,
       {kApiEnv, kPwEnv}},
      {"key from environment, no file: the store gives the password only",
       {{"QV_API_KEY", kEnvKey}},
       std::nullopt,
       pkg::credentials::Credentials{kStoreKey, kStorePw},
       std::nullopt,
       {kEnvKey, kStorePw, "environment variable", "OS credential store"},
       true,
       {kApiEnv, kNoFile, kPwStore}},
      {"password from the file, key from the store",
       {},
       "QV_CLIENT_CERT_PASSWORD=" + std::string(kFilePw) + "\n",
       pkg::credentials::Credentials{kStoreKey, kStorePw},
       std::nullopt,
       {kStoreKey, kFilePw, "OS credential store", "property file"},
       true,
       {kPwFile, kApiStore}},
      {"blanks only in the variable count as unset; values are trimmed",
       {{"QV_API_KEY", " \t "}, {"QV_CLIENT_CERT_PASSWORD", "  " + std::string(kEnvPw) + "\t"}},
       "QV_API_KEY = " + std::string(kFileKey) + "  \n",
       std::nullopt,
       std::nullopt,
       {kFileKey, kEnvPw, "property file", "environment variable"},
       false,
       {kPwEnv, kApiFile}},
      {"the file gives both: the store is not asked",
       {},
       "QV_API_KEY=" + std::string(kFileKey) + "\nQV_CLIENT_CERT_PASSWORD: " + kFilePw + "\n",
       pkg::credentials::Credentials{kStoreKey, kStorePw},
       std::nullopt,
       {kFileKey, kFilePw, "property file", "property file"},
       false,
       {kApiFile, kPwFile}},
      {"an empty value in the file is passed over for the store",
       {},
       "QV_API_KEY=\nQV_CLIENT_CERT_PASSWORD=" + std::string(kFilePw) + "\n",
       pkg::credentials::Credentials{kStoreKey, ""},
       std::nullopt,
       {kStoreKey, kFilePw, "OS credential store", "property file"},
       true,
       {kPwFile, kApiStore}},
      {"nothing anywhere: empty values and sources, no error",
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"", "", "", ""},
       true,
       {kNoFile, kNoEntry}},
      {"a file that does not load and a failing store are passed over",
       {{"QV_CLIENT_CERT_PASSWORD", kEnvPw}},
       "QV_API_KEY=" + std::string(kFileKey) + "\n" + malformed,
       pkg::credentials::Credentials{kStoreKey, kStorePw},
       std::string("bus unreachable"),
       {"", kEnvPw, "", "environment variable"},
       true,
       {kPwEnv,
        "warning: Failed to retrieve credentials from property file, proceeding without. Error: "
        "could not load the properties file, error: malformed expression",
        "warning: Failed to retrieve credentials from OS, proceeding without. Error: failed "
        "retrieving credentials from windows credential manager: bus unreachable"}},
  };
}

TEST(CredentialChain, SourcesValuesAndRecords) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir dir;
    const std::string path = dir.join("qvk-config.properties");
    // Without file text nothing is written, so path names a file that does not exist and the chain
    // logs kNoFile.
    if (row.file) {
      dir.write("qvk-config.properties", *row.file);
    }
    auto store = std::make_shared<platform::credstore::MemoryStore>();
    if (row.stored) {
      pkg::credentials::impl::NewHelper(store)->SaveCredentials(*row.stored);
    }
    // Set after the save, so the failure can strike only the chain's own reading of the store.
    if (row.storeFailure) {
      platform::credstore::MemoryStore::Failures failures;
      failures.enumerate = *row.storeFailure;
      store->SetFailures(failures);
    }
    int asked = 0;
    // The chain gets its helper through this factory, so the counter tells whether it turned to
    // the store at all. It stays 0 when environment and file together give both values.
    const CredentialHelperFactory factory = [&] {
      ++asked;
      return pkg::credentials::impl::NewHelper(store);
    };

    // Started only now, so that anything logged while the credentials were saved does not count as
    // a record of the chain.
    testsupport::LogCapture log;
    const ResolvedCredentials got = getCredential(path, mapEnvironment(row.env), factory);

    // Compared without printing: the values are secrets.
    EXPECT_TRUE(got.ApiKey == row.want.ApiKey) << "api key differs";
    EXPECT_TRUE(got.ClientCertPassword == row.want.ClientCertPassword) << "password differs";
    EXPECT_EQ(got.SourceOfApiKey, row.want.SourceOfApiKey);
    EXPECT_EQ(got.SourceOfClientPassword, row.want.SourceOfClientPassword);
    // A row such as "the file gives both" has credentials in the store, so matching values alone
    // would not prove that the store was left alone.
    EXPECT_EQ(asked > 0, row.storeAsked);

    std::vector<std::string> want;
    for (const std::string& record : row.records) {
      want.push_back(base::replaceAll(record, "{file}", path));
    }
    std::vector<std::string> got_records;
    for (const std::string& record : log.records()) {
      // Debug records are dropped, so their wording can change without touching the table.
      if (record.rfind("debug: ", 0) != 0) {
        got_records.push_back(record);
      }
    }
    // The order counts as well. With the key in the environment and no file, the records must be
    // kApiEnv, kNoFile, kPwStore.
    EXPECT_THAT(got_records, ElementsAreArray(want));
    // The search covers the markers of all three sources in each row, so a value that was read but
    // not taken would be noticed too.
    for (const char* secret : {kEnvKey, kEnvPw, kFileKey, kFilePw, kStoreKey, kStorePw}) {
      EXPECT_EQ(log.text().find(secret), std::string::npos) << "a secret reached the log";
    }
  }
}

// A secret with a control character would add request headers (CR LF) or corrupt them: it is
// refused with an error that names the secret and its source, never the value. Values that a
// source holds but the chain does not take are not looked at.
TEST(CredentialChain, ControlCharactersAreRefusedNamingTheSource) {
  // Like Row above, but the outcome is a single error text, because a refused value ends the call
  // with an exception.
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> file;
    std::optional<pkg::credentials::Credentials> stored;
    std::string want;  // the error, {file} for the path; empty: no error
  };
  // Fills both fields of the store in the last case, where environment and file already supply the
  // two values, so neither field may cause an error.
  const std::string injected = "abc\r\nX-Injected: yes";
  // The cases cover CR LF, a lone LF, a tab and DEL. In the file cases the doubled backslashes put
  // the characters \r\n into the file as an escape, and the loader turns them into a real CR LF.
  // The check therefore has to look at the loaded value, not at the file's text.
  const std::vector<Case> cases = {
      {"API key in the environment",
       {{"QV_API_KEY", "abc\r\nX-Injected: yes"}, {"QV_CLIENT_CERT_PASSWORD", kEnvPw}},
       std::nullopt,
       std::nullopt,
       "the API key from the environment variable QV_API_KEY holds a control character (such as "
       "CR or LF) and is refused"},
      {"password in the environment, a lone LF",
       {{"QV_API_KEY", kEnvKey}, {"QV_CLIENT_CERT_PASSWORD", "pw\nmore"}},
       std::nullopt,
       std::nullopt,
       "the client certificate password from the environment variable QV_CLIENT_CERT_PASSWORD "
       "holds a control character (such as CR or LF) and is refused"},
      {"API key in the properties file, written with escapes",
       {},
       "QV_API_KEY=abc\\r\\nX-Injected: yes\nQV_CLIENT_CERT_PASSWORD=" + std::string(kFilePw),
       std::nullopt,
       "the API key from the property file {file} holds a control character (such as CR or LF) "
       "and is refused"},
      {"password in the credential store, a tab",
       {{"QV_API_KEY", kEnvKey}},
       std::nullopt,
       pkg::credentials::Credentials{kStoreKey, "pw\tx"},
       "the client certificate password from the OS credential store holds a control character "
       "(such as CR or LF) and is refused"},
      {"API key in the credential store, DEL",
       {{"QV_CLIENT_CERT_PASSWORD", kEnvPw}},
       std::nullopt,
       pkg::credentials::Credentials{"key\x7f", kStorePw},
       "the API key from the OS credential store holds a control character (such as CR or LF) "
       "and is refused"},
      {"a value the chain does not take is not looked at",
       {{"QV_API_KEY", kEnvKey}},
       "QV_API_KEY=abc\\r\\nX-Injected: yes\nQV_CLIENT_CERT_PASSWORD=" + std::string(kFilePw),
       pkg::credentials::Credentials{injected, injected},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = dir.join("qvk-config.properties");
    if (c.file) {
      dir.write("qvk-config.properties", *c.file);
    }
    auto store = std::make_shared<platform::credstore::MemoryStore>();
    if (c.stored) {
      pkg::credentials::impl::NewHelper(store)->SaveCredentials(*c.stored);
    }
    testsupport::LogCapture log;
    const std::string got = testsupport::failureText([&] {
      getCredential(path, mapEnvironment(c.env),
                    [&] { return pkg::credentials::impl::NewHelper(store); });
    });
    // failureText gives "no error" when nothing is thrown, which is what an empty want stands for.
    EXPECT_EQ(got, c.want.empty() ? "no error" : base::replaceAll(c.want, "{file}", path));
    // Covers the message and the log together: the cases built with the Injected text must not
    // repeat it in either.
    EXPECT_THAT(got + log.text(), ::testing::Not(HasSubstr("Injected")));
  }
}

// Checks that getSecretCredentials both returns the credentials and writes the two secrets back
// into the configuration it is given. Host and certificate path pass through from the
// configuration unchanged.
TEST(CredentialChain, SecretCredentialsFillConfigurationAndRecord) {
  testsupport::TempDir home;
  // The file holds only the API key. It must win over the key in the store, while the password,
  // missing here, has to come from the store.
  home.write("custom.properties", "QV_API_KEY=" + std::string(kFileKey) + "\n");
  CliConfiguration config;
  // The trailing slash is deliberate: joined with the file name it must still give a path with a
  // single slash, as the log check at the end expects.
  config.AppHome = home.str() + "/";
  config.ConfigFileName = "custom.properties";
  config.Host = "https://service.example";
  config.ClientCertFile = "/certs/client.p12";
  auto store = std::make_shared<platform::credstore::MemoryStore>();
  pkg::credentials::impl::NewHelper(store)->SaveCredentials({kStoreKey, kStorePw});

  testsupport::LogCapture log;
  const pkg::credentials::ClientCredentials got = getSecretCredentials(
      config, mapEnvironment({}), [&] { return pkg::credentials::impl::NewHelper(store); });

  EXPECT_EQ(got.Host, "https://service.example");
  EXPECT_EQ(got.ClientCertFilePath, "/certs/client.p12");
  EXPECT_TRUE(got.ApiKey == kFileKey && config.APIKey == kFileKey) << "api key differs";
  EXPECT_TRUE(got.ClientCertPassword == kStorePw && config.ClientCertPassword == kStorePw)
      << "password differs";
  EXPECT_EQ(got.SourceOfApiKey, "property file");
  EXPECT_EQ(got.SourceOfClientPassword, "OS credential store");
  // The path is the app home joined with the file name, cleaned.
  EXPECT_THAT(log.text(), HasSubstr("Property file(" + home.str() + "/custom.properties)"));
}

}  // namespace
}  // namespace keyvera::cli::setup
