#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/signing.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `sign` group: signing files through outside signing tools whose command lines come from the
// service's signing configuration, and signing digests directly.
namespace keyvera::cli::command::sign {

inline constexpr std::string_view kSignCommand = "signCommand";
inline constexpr std::string_view kVerifyCommand = "verifyCommand";
inline constexpr std::string_view kRemoveCommand = "removeCommand";
inline constexpr std::string_view kEnvCommand = "envCommand";
inline constexpr std::string_view kAddTokenCommand = "addTokenCommand";
inline constexpr std::string_view kAddKeyCommand = "addKeyCommand";
inline constexpr std::string_view kRemoveTokenCommand = "removeTokenCommand";

// The options of `sign`, `verify` and `remove`; each command fills its own record, and options a
// command lacks keep their zero values.
struct SignatureOpts {
  std::string Tool;
  std::string SigAlg;
  std::string DigAlg;
  bool Timestamp = false;
  std::string Input;
  std::string ConfigFile;
  std::string CertSha1;
  std::string CertFile;
  std::string KeypairAlias;
  bool VerboseLogging = false;
  bool allMetadata = false;
  bool fileName = false;
  bool fileLocation = false;
  bool signingTool = false;
  bool timestampMetaData = false;
  bool tsaUrl = false;
  bool digestAlgorithm = false;
  bool checksumBeforeSigning = false;
  bool checksumAfterSigning = false;
  std::string downloadedCertFilePath;
  std::string pkcs11Module;
  std::string opensslPkcs11EnginePath;
  std::string entitlementsFilePath;
  bool force = false;
  bool deep = false;
  std::string identity;
  std::string preserveMetadata;
  bool dryrun = false;
  std::string corvaneCtkAppPath;
  std::string corvaneCtkCliPath;
  std::string keychainPath;
  bool quiet = false;
  bool failfast = false;
  bool exitNonZeroOnFail = false;
};

// One selected file.
struct SignatureFileType {
  std::string path;
  std::string extension;  // lower-cased, with its dot; possibly empty
  bool operator==(const SignatureFileType&) const = default;
};

// The metadata values of one rendered command, gathered before the tool runs.
struct MetadataInfo {
  std::string signingTool;
  std::string path;
  std::string extension;
  std::string digestAlgorithm;
  std::string checksumBeforeSigning;
  bool timestamp = false;
  std::string tsaUrl;
};

// Commands.
std::unique_ptr<cmdline::Command> NewSignCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newVerifyCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newRemoveCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newHashSignCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newHashVerifyCommand(Context& ctx);

// The run over all files of `sign`, `verify` or `remove` (command key).
void executeSignCommandWithArgs(std::string_view commandKey, Context& ctx, SignatureOpts& opts);

// The SHA-1 fingerprint (40 lower-case hex digits) of the downloaded certificate.
std::string getSha1Fingerprint(const SignatureOpts& opts);

// Configuration and file selection.
nlohmann::json getConfigFileForSigning(Context& ctx);
std::vector<std::string> extensionList(const SignatureOpts& opts, const nlohmann::json& config);
std::vector<SignatureFileType> getAllFilesToBeSigned(const std::string& input,
                                                     const std::vector<std::string>& extensions);
// The text from the last dot not followed by a path separator, lower-cased; empty without one.
std::string extensionOf(std::string_view path);
std::string getToolToBeUsed(const SignatureOpts& opts, const nlohmann::json& config,
                            const std::string& path, const std::string& extension);
// Throws the tool's four-line message when the path holds a character the tool refuses.
void IsSpecialCharsInPath(const std::string& path, const std::string& extension,
                          const std::string& tool);

// Rendering and running one command key for one file: throws when the step itself fails, and
// otherwise answers whether the tool succeeded.
bool generateSignCommands(Context& ctx, SignatureOpts& opts, nlohmann::json& config,
                          const std::string& path, const std::string& extension,
                          std::string_view commandKey, bool quiet);
// The token commands before a codesign or productsign command.
void runCommandsForDarwin(Context& ctx, SignatureOpts& opts, nlohmann::json& config,
                          const std::string& path, const std::string& extension);
std::string getCorvaneCtkCliPath(const SignatureOpts& opts);
std::string getCtkCliFromApplications(Context& ctx);
std::string findFile(Context& ctx, const std::string& name, const std::string& directory);
void checkFileExists(const std::string& path);

// Tool runs and metadata.
std::string GetDefaultDigestAlgorithmFromConfig(const nlohmann::json& config,
                                                const std::string& tool, const std::string& digest);
MetadataInfo GenerateMetadataInfo(const nlohmann::json& config, const std::string& tool,
                                  const std::string& path, const std::string& extension,
                                  const SignatureOpts& opts, const std::string& digest);
// Takes the checksum after signing now, from the file as it stands.
api::types::SignMetadataRequest GenerateMetaDataUpdate(Context& ctx, const SignatureOpts& opts,
                                                       const MetadataInfo& info);
// Lower-case hex MD5 of the file, read in pieces. A file that cannot be opened or sized ends the
// program with status 2 (after the stack has unwound); one that opens but cannot be read (a
// folder) has an empty checksum.
std::string CreateChecksum(Context& ctx, const std::string& path);
// The signature IDs a provider wrote: lines without their CR, read up to a line over 65536 bytes.
std::vector<std::string> readSignatureIds(std::string_view content);
std::optional<api::types::SignatureLog> UpdateSignatureMetadata(
    Context& ctx, const std::string& signatureId, const api::types::SignMetadataRequest& request);

// Redacts the API key and the client-certificate password (as they stand and as SanitizeStr
// leaves them) in a command line that is about to be logged or shown.
std::string redactSecrets(const Context& ctx, std::string line);

// A fresh directory in the system's temporary directory, removed with its content.
class TempDirectory {
 public:
  explicit TempDirectory(const std::string& prefix);
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace keyvera::cli::command::sign
