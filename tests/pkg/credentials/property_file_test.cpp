#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "pkg/credentials/credentials.hpp"
#include "pkg/logger/logger.hpp"
#include "support/failure_text.hpp"
#include "support/fifo.hpp"
#include "support/log_capture.hpp"
#include "support/tempdir.hpp"

namespace keyvera::pkg::credentials {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PropertyFile : public ::testing::Test {
 protected:
  std::string write(const std::string& content) {
    return dir_.write("qvk-config.properties", content);
  }

  std::string failure(const std::string& path) {
    return testsupport::failureText([&] { GetCredentialsFromPropertyFile(path); });
  }

  testsupport::TempDir dir_;
  testsupport::LogCapture log_;
};

TEST_F(PropertyFile, OnlyApiKeyWithBlanksIsTrimmedAndPasswordEmpty) {
  std::string path = write("QV_API_KEY  =  key-one-two   \n");
  Credentials got = GetCredentialsFromPropertyFile(path);
  EXPECT_EQ(got.ApiKey, "key-one-two");
  EXPECT_EQ(got.ClientCertificatePassword, "");
  EXPECT_THAT(log_.text(), HasSubstr("Looking for property file at " + path));
  EXPECT_THAT(log_.text(), HasSubstr("Loaded credentials from the property file."));
  EXPECT_THAT(log_.text(), Not(HasSubstr("key-one-two")));
}

TEST_F(PropertyFile, BothKeysCrlfAndUnicodeLiteral) {
  Credentials got = GetCredentialsFromPropertyFile(
      write("# secrets\r\nQV_API_KEY=ab\\u00e9cd\r\nQV_CLIENT_CERT_PASSWORD: pass word \r\n"));
  EXPECT_EQ(got.ApiKey,
            "ab\xC3\xA9"
            "cd");
  EXPECT_EQ(got.ClientCertificatePassword, "pass word");
}

TEST_F(PropertyFile, KeysAreCaseSensitiveAndEmptyValuesCountAsPresent) {
  EXPECT_EQ(GetCredentialsFromPropertyFile(write("QV_API_KEY=\nqv_client_cert_password=x")),
            Credentials{});
}

TEST_F(PropertyFile, ReferencesUseTheEnvironment) {
  ::setenv("KEYVERA_PF_TEST_KEY", "  env-api-key ", 1);
  ::setenv("KEYVERA_PF_TEST_PASS", "env-pass", 1);
  Credentials got = GetCredentialsFromPropertyFile(write(
      "QV_API_KEY=${KEYVERA_PF_TEST_KEY}\nQV_CLIENT_CERT_PASSWORD=p-${KEYVERA_PF_TEST_PASS}"));
  EXPECT_EQ(got.ApiKey, "env-api-key");
  EXPECT_EQ(got.ClientCertificatePassword, "p-env-pass");
  ::unsetenv("KEYVERA_PF_TEST_KEY");
  ::unsetenv("KEYVERA_PF_TEST_PASS");
}

struct FailureCase {
  const char* name;
  std::string content;
  std::string want;
};
// Test names print the case's name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class PropertyFileFailure : public PropertyFile,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PropertyFileFailure, Message) {
  const FailureCase& c = GetParam();
  std::string text = failure(write(c.content));
  EXPECT_EQ(text, c.want);
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  EXPECT_THAT(log_.text(), Not(HasSubstr("s3cret")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PropertyFileFailure,
    ::testing::Values(
        FailureCase{"onlyComment", "# QV_API_KEY=s3cret\n",
                    "could not find the api key or the certificate password in the property file "
                    "for credentials"},
        FailureCase{"byteOrderMarkHidesFirstKey", "\xEF\xBB\xBFQV_API_KEY=s3cret\n",
                    "could not find the api key or the certificate password in the property file "
                    "for credentials"},
        FailureCase{"malformedReferenceInUnrelatedEntry", "QV_API_KEY=s3cret\nOTHER=x${unclosed\n",
                    "could not load the properties file, error: malformed expression"},
        FailureCase{"malformedReferenceInPassword", "QV_CLIENT_CERT_PASSWORD=s3cret${x\n",
                    "could not load the properties file, error: malformed expression"},
        FailureCase{"lexicalError", "QV_API_KEY=s3cret\nQV_CLIENT_CERT_PASSWORD=\\u00",
                    "could not load the properties file, error: properties: Line 2: invalid "
                    "unicode literal"},
        FailureCase{"circularReference",
                    "QV_API_KEY=s3cret${QV_CLIENT_CERT_PASSWORD}\n"
                    "QV_CLIENT_CERT_PASSWORD=s3cret${QV_API_KEY}\n",
                    "could not load the properties file, error: circular reference "
                    "in:\nQV_API_KEY\nQV_CLIENT_CERT_PASSWORD"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(PropertyFile, MissingFile) {
  std::string path = (dir_.path() / "absent.properties").string();
  EXPECT_EQ(failure(path), "property file does not exist at " + path);
}

// Only a regular file of bounded size is read: a FIFO must not block the run, nor a huge file
// fill its memory.
TEST_F(PropertyFile, AnythingButABoundedRegularFileIsALoadFailure) {
  const std::string directory = dir_.join("adir");
  std::filesystem::create_directory(directory);
  const testsupport::ReleasedFifo fifo(dir_.join("fifo.properties"));
  const std::string huge = write("QV_API_KEY=k\n");
  std::filesystem::resize_file(huge, base::kMaxReadFileBytes + 1);
  const std::string prefix = "could not load the properties file, error: read ";
  EXPECT_EQ(failure(directory), prefix + directory + ": not a regular file");
  EXPECT_EQ(failure(fifo.path()), prefix + fifo.path() + ": not a regular file");
  EXPECT_EQ(failure(huge), base::sprintf("%s%s: file is larger than %d bytes", prefix, huge,
                                         base::kMaxReadFileBytes));
}

}  // namespace
}  // namespace keyvera::pkg::credentials
