#include "cli/setup/credentials_chain.hpp"

#include <exception>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "pkg/credentials/impl/helper.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::setup {

namespace logger = pkg::logger;

namespace {

std::string trimmedVariable(const Environment& env, std::string_view name) {
  const std::optional<std::string> raw = env(name);
  return raw ? std::string(base::trimSpace(*raw)) : std::string();
}

// Joined as path texts are joined elsewhere in the set-up: one separator, cleaned, an absolute
// second part kept below the first.
std::string joinPath(const std::string& dir, const std::string& name) {
  std::string joined = std::filesystem::path(dir + "/" + name).lexically_normal().string();
  if (joined.size() > 1 && joined.back() == '/') {
    joined.pop_back();
  }
  return joined;
}

// The API key travels in a request header, where CR or LF would end it and start a header of the
// value's choosing; no control character belongs in either secret. The error names the secret and
// its source, never the value.
void refuseControlCharacters(std::string_view secret, const std::string& value,
                             std::string_view source) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw base::Error(base::sprintf(
          "the %s from the %s holds a control character (such as CR or LF) and is refused", secret,
          source));
    }
  }
}

constexpr std::string_view kApiKeyName = "API key";
constexpr std::string_view kPasswordName = "client certificate password";

}  // namespace

CredentialHelperFactory SystemCredentialHelper() {
  return [] { return pkg::credentials::impl::NewHelper(); };
}

ResolvedCredentials getCredential(const std::string& propertyFilePath, const Environment& env,
                                  const CredentialHelperFactory& store) {
  ResolvedCredentials out;

  out.ApiKey = trimmedVariable(env, "QV_API_KEY");
  if (!out.ApiKey.empty()) {
    refuseControlCharacters(kApiKeyName, out.ApiKey, "environment variable QV_API_KEY");
    out.SourceOfApiKey = kSourceEnvironment;
    logger::Infof("Picking up API Key from Environment variable");
  }
  out.ClientCertPassword = trimmedVariable(env, "QV_CLIENT_CERT_PASSWORD");
  if (!out.ClientCertPassword.empty()) {
    refuseControlCharacters(kPasswordName, out.ClientCertPassword,
                            "environment variable QV_CLIENT_CERT_PASSWORD");
    out.SourceOfClientPassword = kSourceEnvironment;
    logger::Infof("Picking up Client Certificate Password from Environment variable");
  }

  auto missing = [&out] { return out.ApiKey.empty() || out.ClientCertPassword.empty(); };

  if (missing()) {
    std::optional<pkg::credentials::Credentials> fromFile;
    try {
      fromFile = pkg::credentials::GetCredentialsFromPropertyFile(propertyFilePath);
    } catch (const std::exception& error) {
      // The reader's texts name paths, lines and keys, never a value.
      logger::Warnf(
          "Failed to retrieve credentials from property file, proceeding without. "
          "Error: %v",
          error.what());
    }
    if (fromFile) {
      const std::string fileSource = base::sprintf("property file %s", propertyFilePath);
      if (out.ApiKey.empty() && !fromFile->ApiKey.empty()) {
        refuseControlCharacters(kApiKeyName, fromFile->ApiKey, fileSource);
        out.ApiKey = fromFile->ApiKey;
        out.SourceOfApiKey = kSourcePropertyFile;
        logger::Infof(
            "Picking up API Key from Property file(%s) since there is no Environment "
            "variable for it",
            propertyFilePath);
      }
      if (out.ClientCertPassword.empty() && !fromFile->ClientCertificatePassword.empty()) {
        refuseControlCharacters(kPasswordName, fromFile->ClientCertificatePassword, fileSource);
        out.ClientCertPassword = fromFile->ClientCertificatePassword;
        out.SourceOfClientPassword = kSourcePropertyFile;
        logger::Infof(
            "Picking up Client Certificate Password from Property file(%s) since there "
            "is no Environment variable for it",
            propertyFilePath);
      }
    }
  }

  if (missing()) {
    std::optional<pkg::credentials::Credentials> fromStore;
    try {
      fromStore = store()->GetCredentials();
    } catch (const std::exception& error) {
      logger::Warnf("Failed to retrieve credentials from OS, proceeding without. Error: %v",
                    error.what());
    }
    if (fromStore) {
      if (out.ApiKey.empty() && !fromStore->ApiKey.empty()) {
        refuseControlCharacters(kApiKeyName, fromStore->ApiKey, "OS credential store");
        out.ApiKey = fromStore->ApiKey;
        out.SourceOfApiKey = kSourceCredentialStore;
        logger::Infof(
            "Picking up API Key from OS Credential Store since there is no Property "
            "File or Environment variable for it");
      }
      if (out.ClientCertPassword.empty() && !fromStore->ClientCertificatePassword.empty()) {
        refuseControlCharacters(kPasswordName, fromStore->ClientCertificatePassword,
                                "OS credential store");
        out.ClientCertPassword = fromStore->ClientCertificatePassword;
        out.SourceOfClientPassword = kSourceCredentialStore;
        logger::Infof(
            "Picking up Client Certificate Password from OS Credential Store since "
            "there is no Property File or Environment variable for it");
      }
    }
  }
  return out;
}

pkg::credentials::ClientCredentials getSecretCredentials(CliConfiguration& config,
                                                         const Environment& env,
                                                         const CredentialHelperFactory& store) {
  ResolvedCredentials resolved =
      getCredential(joinPath(config.AppHome, config.ConfigFileName), env, store);
  config.APIKey = resolved.ApiKey;
  config.ClientCertPassword = resolved.ClientCertPassword;

  pkg::credentials::ClientCredentials credentials;
  credentials.Host = config.Host;
  credentials.ClientCertFilePath = config.ClientCertFile;
  credentials.ApiKey = std::move(resolved.ApiKey);
  credentials.ClientCertPassword = std::move(resolved.ClientCertPassword);
  credentials.SourceOfApiKey = std::move(resolved.SourceOfApiKey);
  credentials.SourceOfClientPassword = std::move(resolved.SourceOfClientPassword);
  return credentials;
}

}  // namespace keyvera::cli::setup
