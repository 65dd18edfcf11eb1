// DownloadCert against the fake service; openssl and keytool read the files back.
#include "cli/command/certificate/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "cli/command/certificate/certificate.hpp"
#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"
#include "support/secret_session.hpp"
#include "support/tempdir.hpp"

// The cases name only the arguments they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace keyvera::cli::command::certificate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using tests::fakes::FakeService;

constexpr const char* kApi = "/quillmark/api/v1/";

std::string sh(const std::string& command) {
  const auto r = platform::process::Run("/bin/sh", {"-c", command});
  EXPECT_EQ(r.exitStatus, 0) << command << "\n" << r.err;
  return r.out;
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake = std::make_unique<FakeService>();
    pki = std::make_unique<testsupport::TempDir>();
    // root -> intermediate -> leaf, as DER.
    const std::string d = pki->str();
    sh("cd '" + d +
       "' && "
       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key "
       "-out root.pem -days 2 -subj /CN=Root -addext basicConstraints=critical,CA:TRUE "
       "2>/dev/null && "
       "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout int.key -out "
       "int.csr -subj /CN=Intermediate 2>/dev/null && "
       "printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext && "
       "openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 2 "
       "-extfile ca.ext -out int.pem 2>/dev/null && "
       "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out "
       "leaf.csr -subj /CN=Leaf 2>/dev/null && "
       "openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 3 -days 2 -out "
       "leaf.pem 2>/dev/null && "
       "for c in root int leaf; do openssl x509 -in $c.pem -outform DER -out $c.der; done");
    for (const char* name : {"root", "int", "leaf"}) {
      der[name] = testsupport::readFile(pki->join(std::string(name) + ".der"));
    }
  }
  static void TearDownTestSuite() {
    fake.reset();
    pki.reset();
  }
  void SetUp() override {
    fake->reset();
    ctx.SetClient(testsupport::clientForFake(*fake));
  }
  void certificateRoute(const std::string& id, const std::string& alias,
                        const std::string& leaf) const {
    json cert = {{"id", id},
                 {"alias", alias},
                 {"cert", base::base64Encode(leaf)},
                 {"chain",
                  {{{"cert_type", "INTERMEDIATE"}, {"blob", base::base64Encode(der.at("int"))}},
                   {{"cert_type", "ROOT"}, {"blob", base::base64Encode(der.at("root"))}}}}};
    fake->addRoute({"GET", std::string(kApi) + "certificates/" + id, {}, {{200, cert.dump()}}});
  }
  void keypairRoute(const std::string& id, const std::string& alias,
                    const std::vector<std::string>& certIds) const {
    json certs = json::array();
    for (const std::string& c : certIds) {
      certs.push_back({{"id", c}});
    }
    const json keypair = {{"id", id}, {"alias", alias}, {"certificates", certs}};
    fake->addRoutes({
        {"GET", std::string(kApi) + "keypairs/" + id, {}, {{200, keypair.dump()}}},
        {"GET",
         std::string(kApi) + "keypairs",
         {},
         {{200, json{{"items", {keypair}}, {"total", 1}, {"offset", 0}, {"limit", 100}}.dump()}}},
    });
  }
  // Subjects of the certificates of a PEM file, in file order.
  static std::string subjects(const std::string& pemFile) {
    return sh("openssl crl2pkcs7 -nocrl -certfile '" + pemFile +
              "' | openssl pkcs7 -print_certs -noout | grep '^subject'");
  }
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& r : fake->requests()) {
      paths.push_back(r.path);
    }
    return paths;
  }

  static inline std::unique_ptr<FakeService> fake;
  static inline std::unique_ptr<testsupport::TempDir> pki;
  static inline std::map<std::string, std::string> der;
  std::ostringstream console;
  std::istringstream input;
  Context ctx{console, console, input};
  testsupport::TempDir out;
};

TEST_F(DownloadTest, PemChainOrderAndWhoChoosesTheCertificate) {
  certificateRoute("C1", "build", der.at("leaf"));
  certificateRoute("C2", "other", der.at("root"));
  keypairRoute("K1", "release", {"C1", "C2"});
  struct Row {
    std::string name;
    CertDownloadArgs args;
    std::string subjects;
    std::vector<std::string> paths;
  };
  const std::string leafOnly = "subject=CN = Leaf\n";
  const std::string chain = "subject=CN = Leaf\nsubject=CN = Intermediate\nsubject=CN = Root\n";
  const std::string reversed = "subject=CN = Root\nsubject=CN = Intermediate\nsubject=CN = Leaf\n";
  const std::vector<Row> rows = {
      {"keypair alias, first certificate",
       {.Format = "pem", .KeypairAlias = "release"},
       leafOnly,
       {"/quillmark/api/v1/keypairs", "/quillmark/api/v1/certificates/C1"}},
      {"keypair id wins over alias",
       {.Format = "pem", .KeypairAlias = "nobody", .KeypairID = "K1"},
       leafOnly,
       {"/quillmark/api/v1/keypairs/K1", "/quillmark/api/v1/certificates/C1"}},
      {"certificate id alone decides",
       {.Format = "pem", .Chain = true, .KeypairID = "K1", .CertID = "C1"},
       chain,
       {"/quillmark/api/v1/certificates/C1"}},
      {"root first",
       {.Format = "pem", .Chain = true, .CertID = "C1", .RootCertFirst = true},
       reversed,
       {"/quillmark/api/v1/certificates/C1"}},
      {"root first without chain",
       {.Format = "pem", .CertID = "C1", .RootCertFirst = true},
       leafOnly,
       {"/quillmark/api/v1/certificates/C1"}},
  };
  for (Row row : rows) {
    SCOPED_TRACE(row.name);
    fake->reset();
    certificateRoute("C1", "build", der.at("leaf"));
    keypairRoute("K1", "release", {"C1", "C2"});
    row.args.OutputPath = out.str();
    DownloadCert(ctx, row.args, false);
    EXPECT_EQ(subjects(out.join("build.pem")), row.subjects);
    EXPECT_EQ(requestedPaths(), row.paths);
  }
}

TEST_F(DownloadTest, DerAndPkcs12ReadBack) {
  certificateRoute("C1", "build", der.at("leaf"));
  DownloadCert(ctx, {.OutputPath = out.str(), .Format = "der", .CertID = "C1"}, true);
  EXPECT_EQ(console.str(), "Certificate Will be Downloaded at " + out.str() +
                               " with file Name build.der \nCertificate download Successful "
                               ",Please check the above printed path\n");
  EXPECT_EQ(testsupport::readFile(out.join("build.der")), der.at("leaf"));
  sh("openssl x509 -inform DER -in '" + out.join("build.der") + "' -noout");

  // A name given by the caller keeps the format's content.
  DownloadCert(ctx, {.OutputPath = out.str(), .Name = "x.pem", .Format = "der", .CertID = "C1"},
               false);
  EXPECT_EQ(testsupport::readFile(out.join("x.pem")), der.at("leaf"));

  for (const char* format : {"p12", "pfx"}) {
    SCOPED_TRACE(format);
    DownloadCert(ctx,
                 {.OutputPath = out.str(),
                  .Format = format,
                  .Chain = true,
                  .PassIn = "s3cret",
                  .CertID = "C1"},
                 false);
    const std::string file = out.join(std::string("build.") + format);
    const std::string listing = sh("keytool -list -keystore '" + file +
                                   "' -storetype PKCS12 -storepass s3cret 2>/dev/null");
    EXPECT_THAT(listing, HasSubstr("Your keystore contains 3 entries"));
    const std::string stored =
        sh("openssl storeutl -provider legacy -provider default -passin pass:s3cret -certs '" +
           file + "' | grep -c '^[0-9]*: Certificate'");
    EXPECT_EQ(stored, "3\n");
  }
}

// The command line's way to a trust store: the name and chain options in both spellings, the
// default password; what keytool, the reader the format exists for, finds in the file.
TEST_F(DownloadTest, KeystoreFormatsThroughTheCommandOpenInKeytool) {
  if (!platform::process::LookPath("keytool")) {
    if (testsupport::underCI()) {
      FAIL() << "keytool is needed for this test, and CI must run it";
    }
    GTEST_SKIP() << "keytool is missing (a JDK provides it)";
  }
  certificateRoute("C1", "build", der.at("leaf"));
  struct Row {
    std::vector<std::string> options;
    std::string file;
    int entries;
  };
  const std::vector<Row> rows = {
      {{"-f", "p12", "-n", "store.p12"}, "store.p12", 1},
      {{"-f", "pfx", "--name", "store.pfx", "--chain"}, "store.pfx", 3},
      // The name is taken as given, even against the format.
      {{"--format", "p12", "--name=bundle.jks", "-c"}, "bundle.jks", 3},
      {{"-f", "pfx", "-c"}, "build.pfx", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    testsupport::StreamContext io;
    io.ctx.SetClient(testsupport::clientForFake(*fake));
    std::vector<std::string> args = {"certificate", "download", "C1", "-o", out.str()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const auto result = testsupport::runUnderRoot(io, NewCertificateCommand(io.ctx), args);
    ASSERT_TRUE(result.ok) << result.error;
    const std::string listing = sh("keytool -list -storetype PKCS12 -keystore '" +
                                   out.join(row.file) + "' -storepass wobrelux 2>/dev/null");
    EXPECT_THAT(listing,
                HasSubstr(row.entries == 1 ? "Your keystore contains 1 entry"
                                           : "Your keystore contains " +
                                                 std::to_string(row.entries) + " entries"));
    // Every certificate is a trusted entry of its own alias, none a key entry.
    std::istringstream lines(listing);
    std::set<std::string> aliases;
    int trusted = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(", trustedCertEntry,") != std::string::npos) {
        ++trusted;
        aliases.insert(line.substr(0, line.find(',')));
      }
    }
    EXPECT_EQ(trusted, row.entries) << listing;
    EXPECT_EQ(static_cast<int>(aliases.size()), row.entries) << listing;
    EXPECT_THAT(listing, ::testing::Not(HasSubstr("PrivateKeyEntry")));
  }
  // Fresh salts: the same certificate under the same password never gives the same bytes twice.
  EXPECT_NE(testsupport::readFile(out.join("store.pfx")),
            testsupport::readFile(out.join("build.pfx")));
}

TEST_F(DownloadTest, RefusalsLeaveEarlierFilesAlone) {
  certificateRoute("C1", "build", der.at("leaf"));
  certificateRoute("EVIL", "../evil", der.at("leaf"));
  certificateRoute("DOT", "..", der.at("leaf"));
  keypairRoute("K0", "empty", {});
  testsupport::writeFile(out.path() / "build.pem", "earlier");
  const std::string file = out.join("a-file");
  testsupport::writeFile(file, "x");
  struct Row {
    CertDownloadArgs args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{.OutputPath = out.str(), .Format = "pem"},
       "please Provide a Certificate ID or Keypair ID Or Keypair Alias"},
      {{.OutputPath = out.str(), .Format = "pem", .KeypairID = "K0"},
       "no certificate found for the given constraints"},
      {{.OutputPath = out.str(), .Format = "pem", .KeypairAlias = "nobody-else"},
       "No keypair found for the given keypair alias"},
      {{.OutputPath = out.str(), .Format = "PEM", .CertID = "C1"},
       "input Certificate format not Supported"},
      {{.OutputPath = out.str(), .Format = "", .CertID = "C1"},
       "input Certificate format not Supported"},
      {{.OutputPath = out.join("missing"), .Format = "pem", .CertID = "C1"},
       "Specified Output Path is invalid"},
      {{.OutputPath = file, .Format = "pem", .CertID = "C1"},
       "Specified Output Path is not a directory,please check the path"},
      {{.OutputPath = out.str(), .Format = "pem", .CertID = "EVIL"},
       "the certificate file name \"../evil.pem\" is not a plain file name in the output folder"},
      {{.OutputPath = out.str(), .Name = "..", .Format = "pem", .CertID = "DOT"},
       "the certificate file name \"..\" is not a plain file name in the output folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    try {
      DownloadCert(ctx, row.args, false);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), row.error);
    }
    EXPECT_EQ(testsupport::readFile(out.join("build.pem")), "earlier");
  }
  EXPECT_FALSE(fs::exists(out.path().parent_path() / "evil.pem"));

  // A chain entry that does not parse fails before anything is written.
  fake->reset();
  fake->addRoute({"GET",
                  std::string(kApi) + "certificates/BAD",
                  {},
                  {{200, json{{"id", "BAD"},
                              {"alias", "build"},
                              {"cert", base::base64Encode(der.at("leaf"))},
                              {"chain", {{{"blob", base::base64Encode("junk")}}}}}
                             .dump()}}});
  EXPECT_THROW(
      DownloadCert(ctx, {.OutputPath = out.str(), .Format = "pem", .Chain = true, .CertID = "BAD"},
                   false),
      base::Error);
  EXPECT_EQ(testsupport::readFile(out.join("build.pem")), "earlier");

  // A target that cannot be replaced (a folder of that name): an error, never a success.
  fs::create_directories(out.path() / "occupied" / "inside");
  fake->reset();
  certificateRoute("C1", "build", der.at("leaf"));
  EXPECT_THROW(
      DownloadCert(ctx,
                   {.OutputPath = out.str(), .Name = "occupied", .Format = "pem", .CertID = "C1"},
                   false),
      std::exception);
  EXPECT_TRUE(fs::is_directory(out.path() / "occupied" / "inside"));

  // A folder that cannot take the new file: the error reaches the caller, the earlier file stays.
  if (::geteuid() != 0) {
    ::chmod(out.str().c_str(), 0555);
    EXPECT_THROW(
        DownloadCert(ctx, {.OutputPath = out.str(), .Format = "pem", .CertID = "BAD"}, false),
        std::exception);
    ::chmod(out.str().c_str(), 0755);
    EXPECT_EQ(testsupport::readFile(out.join("build.pem")), "earlier");
  }
}

}  // namespace
}  // namespace keyvera::cli::command::certificate
