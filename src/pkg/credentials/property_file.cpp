#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "pkg/credentials/credentials.hpp"
#include "pkg/credentials/properties.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::pkg::credentials {

namespace {

constexpr const char* kApiKeyName = "QV_API_KEY";
constexpr const char* kClientCertPasswordName = "QV_CLIENT_CERT_PASSWORD";

}  // namespace

Credentials GetCredentialsFromPropertyFile(const std::string& path) {
  logger::Debugf("Looking for property file at %v", path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    throw base::Error(base::sprintf("property file does not exist at %v", path));
  }

  Properties properties;
  try {
    // A FIFO or a device at the path must not block the run; a huge file must not fill memory.
    properties = Properties::Load(base::readRegularFile(path));
  } catch (const std::exception&) {
    throw base::Error("could not load the properties file, error", std::current_exception());
  }

  std::optional<std::string> password = properties.Get(kClientCertPasswordName);
  std::optional<std::string> apiKey = properties.Get(kApiKeyName);
  if (!password && !apiKey) {
    throw base::Error(
        "could not find the api key or the certificate password in the property file for "
        "credentials");
  }
  Credentials credentials;
  credentials.ApiKey = std::string(base::trimSpace(apiKey.value_or("")));
  credentials.ClientCertificatePassword = std::string(base::trimSpace(password.value_or("")));
  logger::Debugf("Loaded credentials from the property file.");
  return credentials;
}

}  // namespace keyvera::pkg::credentials
