// Rendering one tool command for one file, signing through a temporary copy, and the token
// sequence around codesign and productsign.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "cli/command/sign/internal.hpp"
#include "cli/command/sign/sign.hpp"
#include "cli/command/sign/toolrun.hpp"
#include "pkg/logger/logger.hpp"
#include "templates/template.hpp"

namespace keyvera::cli::command::sign {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCtkApp = "Corvane QVK Signing Clients.app";
// Appended to the path of the app bundle to reach the executable inside it.
constexpr std::string_view kCtkBinary = "/Contents/MacOS/Corvane QVK Signing Clients";

// An unset variable and an empty one both come back as empty text; a null pointer must not reach
// std::string.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool isDarwinTool(const std::string& tool) {
  return tool == "codesign" || tool == "productsign";
}

// Go's strconv.ParseBool.
bool parseBoolWord(const std::string& text) {
  // Just these spellings count, so "yes" or "tRUE" ends in the error below.
  for (std::string_view word : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == word) {
      return true;
    }
  }
  for (std::string_view word : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == word) {
      return false;
    }
  }
  throw base::Error(base::sprintf("strconv.ParseBool: parsing %q: invalid syntax", text));
}

// A value that holds one of these would change how the rendered line splits into arguments, so
// the tool would be handed something else than the value.
void refuseSplittingCharacters(std::string_view key, std::string_view value) {
  // The length 4 is given explicitly because the set contains a NUL; measured as a C string it
  // would end after three characters and let a NUL through.
  if (value.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos) {
    throw base::Error(base::sprintf(
        "the value of %s holds a double quote, a carriage return, a line feed or a NUL character, "
        "which the signing tool's command line cannot carry",
        key));
  }
}

// Replaces the file with the signed copy, keeping the file's mode; the file stays as it was when
// anything fails.
void replaceWithSignedCopy(const std::string& copy, const std::string& file) {
  const int in = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    throw base::Error(
        base::sprintf("failed to open a writer to temp file for non in-place signing: %s",
                      base::sprintf("open %s: %s", copy, std::strerror(errno))));
  }
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  // Optional so that opening can fail with its own message while the object lives on past that try
  // block.
  std::optional<base::ReplacingFile> out;
  try {
    out.emplace(file);
  } catch (const std::exception& e) {
    throw base::Error(base::sprintf(
        "failed to open a writer to original for replace non in-place signing: %s", e.what()));
  }
  try {
    std::string buffer(1 << 16, '\0');
    while (true) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      // A read interrupted by a signal has transferred nothing and is simply repeated.
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        throw base::Error(base::sprintf("read %s: %s", copy, std::strerror(errno)));
      }
      if (n == 0) {
        break;
      }
      // Only n bytes are valid; a read may return fewer than the 65536 the buffer holds.
      out->write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    // Reached only after end of file, so a read error halfway through the copy never replaces the
    // file with a truncated one.
    out->commit();
  } catch (const std::exception& e) {
    throw base::Error(
        base::sprintf("failed to replace original file for non in-place signing: %s", e.what()));
  }
  pkg::logger::Debug("Original file overwritten with signed file after non in-place signing");
}

}  // namespace

// Takes one command of one tool from template to finished run: it picks the tool, collects the
// values, renders and cleans the line, runs it, then puts back the temporary copy and sends
// metadata where needed. Configuration, rendering and replacement errors throw, while the outcome
// of the tool itself is the return value. Values are written into the caller's config and remain
// there after the call.
bool generateSignCommands(Context& ctx, SignatureOpts& opts, nlohmann::json& config,
                          const std::string& path, const std::string& extension,
                          std::string_view commandKey, bool quiet) {
  const std::string key(commandKey);
  const std::string tool = getToolToBeUsed(opts, config, path, extension);
  const nlohmann::json& entry = toolEntry(config, tool);
  auto command = entry.find(key);
  if (command == entry.end() || command->is_null()) {
    throw base::Error(base::sprintf("sorry the command is not supported for tool %s", tool));
  }
  if (!command->is_string()) {
    throw base::Error(
        base::sprintf("signing configuration: the %s of %s is not a text", key, tool));
  }
  templates::Template tmpl(key, templates::Escaping::kBare);
  tmpl.Parse(command->get_ref<const std::string&>());

  // A tool may spell digests its own way: with a digAlgMapping of {"SHA256":"sha-256"}, the option
  // SHA256 is rendered as sha-256. Without a mapping, or with a null entry, the option's own text
  // stands. The result also goes into the metadata.
  std::string digAlg = opts.DigAlg;
  if (auto mapping = entry.find("digAlgMapping"); mapping != entry.end() && mapping->is_object()) {
    if (auto member = mapping->find(opts.DigAlg); member != mapping->end() && !member->is_null()) {
      digAlg = member->is_string() ? member->get<std::string>() : goText(*member);
    }
  }

  std::string certFile = opts.CertFile;
  // The downloaded certificate replaces the given one only if the tool is listed in
  // authenticodeTools and a download path is set.
  auto authenticode = config.find("authenticodeTools");
  if (authenticode != config.end() && sigilutil::ContainsStr(*authenticode, tool) &&
      !opts.downloadedCertFilePath.empty()) {
    pkg::logger::Debug(
        "Download cert file path is not empty and tool used for signing is for authenticode "
        "signing");
    certFile = opts.downloadedCertFilePath;
  }
  pkg::logger::Debugf("certfile and certsha1 is %s and %s and tool is %s", opts.CertFile,
                      opts.CertSha1, tool);

  std::vector<std::pair<std::string, std::string>> texts = {
      {"certFile", certFile},
      {"sigAlg", opts.SigAlg},
      {"digAlg", digAlg},
      {"configFile", opts.ConfigFile},
      {"sha1", opts.CertSha1},
      {"file", path},
      {"keypairAlias", opts.KeypairAlias},
      {"opensslPKCS11EnginePath", opts.opensslPkcs11EnginePath},
      {"pkcs11Module", opts.pkcs11Module},
  };
  config["timestamp"] = opts.Timestamp;

  if (isDarwinTool(tool) && commandKey != kVerifyCommand) {
    std::string identity = opts.identity;
    // The fingerprint stands in for the identity only when neither an identity nor a keypair alias
    // was given.
    if (identity.empty() && opts.KeypairAlias.empty() && !opts.CertSha1.empty()) {
      identity = opts.CertSha1;
    }
    texts.emplace_back("identity", identity);
    // force and deep are added only when set, so otherwise this call leaves those config entries
    // untouched; dryrun is written either way.
    if (opts.force) {
      config["force"] = true;
    }
    if (opts.deep) {
      config["deep"] = true;
    }
    config["dryrun"] = opts.dryrun;
    texts.emplace_back("host", env("QV_HOST"));
    texts.emplace_back("apiKey", env("QV_API_KEY"));
    texts.emplace_back("clientCertificateFile", env("QV_CLIENT_CERT_FILE"));
    texts.emplace_back("clientCertificatePassword", env("QV_CLIENT_CERT_PASSWORD"));
    texts.emplace_back("keychainPath", opts.keychainPath);
    std::string cli;
    try {
      // A path from the options wins; the Applications folders are searched only when it is empty.
      cli = getCorvaneCtkCliPath(opts);
      if (cli.empty()) {
        cli = getCtkCliFromApplications(ctx);
      }
    } catch (const std::exception& e) {
      pkg::logger::Error(e.what());
      throw;
    }
    texts.emplace_back("corvaneCtkCliPath", cli);
    // At most one of the two is passed: when the entitlements are to be preserved from the
    // existing signature, a separate entitlements file is left out.
    if (base::contains(opts.preserveMetadata, "entitlements")) {
      texts.emplace_back("preserveMetadata", opts.preserveMetadata);
    } else if (!opts.entitlementsFilePath.empty()) {
      texts.emplace_back("entitlementsFilePath", opts.entitlementsFilePath);
    }
  }

  // Tools count as signing in place unless their entry says otherwise, and the setting must be a
  // text such as "false", not a JSON boolean.
  bool inPlace = true;
  if (auto setting = entry.find("inPlaceSigning"); setting != entry.end() && !setting->is_null()) {
    if (!setting->is_string()) {
      throw base::Error(
          base::sprintf("signing configuration: inPlaceSigning of %s is not a text", tool));
    }
    try {
      inPlace = parseBoolWord(setting->get<std::string>());
    } catch (const std::exception& e) {
      throw base::Error(base::sprintf("could not parse in-place signing config: %s", e.what()));
    }
  }
  // Other commands, verification among them, get no temporary copy even for a tool that cannot
  // work in place.
  const bool tempCopy = !inPlace && (commandKey == kSignCommand || commandKey == kRemoveCommand);
  // Declared at function level so that the directory object outlives both the tool run and the
  // copying back.
  std::optional<TempDirectory> tempDir;
  std::string tempFile;
  if (tempCopy) {
    if (opts.VerboseLogging) {
      ctx.Out() << base::sprintf(
          "\n%s doesn't support in-place signing, temp file will be created for output and "
          "replaced after operation is performed\n",
          tool);
    }
    pkg::logger::Debugf(
        "In place signing not supported for tool: %s, creating a temp directory to write out the "
        "file to",
        tool);
    try {
      tempDir.emplace("sigil-bulk-sign-");
    } catch (const std::exception& e) {
      throw base::Error(base::sprintf("could not create temp directory: %s", e.what()));
    }
    // Keeps the file's own name, extension included: "/in/app.exe" becomes "app.exe" inside the
    // temporary directory.
    tempFile = (fs::path(tempDir->path()) / fs::path(path).filename()).string();
    texts.emplace_back("tempFile", tempFile);
    pkg::logger::Debugf("Temp file for non in-place signing : %s", tempFile);
  }

  // Every collected text passes the check before the template can see it, so a new text value
  // belongs in this list rather than straight in config.
  for (const auto& [name, value] : texts) {
    refuseSplittingCharacters(name, value);
    config[name] = value;
  }

  std::string line;
  tmpl.Execute(line, templates::Value::FromJson(config));
  // The values may include the API key and the certificate password, so the line is logged only in
  // redacted form.
  pkg::logger::Debug("Command before sanity ", redactSecrets(ctx, line));
  line = sigilutil::SanitizeStr(line);
  pkg::logger::Debug("Command after sanity ", redactSecrets(ctx, line));

  MetadataInfo info = GenerateMetadataInfo(config, tool, path, extension, opts, digAlg);
  std::optional<SignatureIdFile> ids;
  if (commandKey == kSignCommand) {
    // Has to be taken before the tool runs, since afterwards an in-place tool has already changed
    // the file.
    info.checksumBeforeSigning = CreateChecksum(ctx, path);
    ids.emplace(ctx);
  }
  const bool success =
      runTool(ctx, path, tool, line, opts.VerboseLogging, opts.KeypairAlias, key, quiet);
  // A failed replacement is held back so that the metadata is still sent, and is rethrown after
  // that.
  std::exception_ptr replaceFailure;
  if (tempCopy && success) {
    try {
      // Done only after a successful run; a failed tool leaves the original as it was.
      replaceWithSignedCopy(tempFile, path);
    } catch (...) {
      replaceFailure = std::current_exception();
    }
  }
  // The metadata describes the signed result, so it follows the replacement.
  if (ids) {
    sendSignatureMetadata(ctx, opts, info, *ids);
  }
  if (replaceFailure) {
    std::rethrow_exception(replaceFailure);
  }
  return success;
}

void runCommandsForDarwin(Context& ctx, SignatureOpts& opts, nlohmann::json& config,
                          const std::string& path, const std::string& extension) {
  // The order is fixed: environment, token, then key. An exception ends the sequence, and only the
  // environment command runs quietly.
  for (std::string_view key : {kEnvCommand, kAddTokenCommand, kAddKeyCommand}) {
    try {
      generateSignCommands(ctx, opts, config, path, extension, key, key == kEnvCommand);
    } catch (const std::exception& e) {
      pkg::logger::Error(e.what());
      throw base::Error(
          base::sprintf("Error when executing %s on file %s - %s", key, path, e.what()));
    }
  }
  // An identity given by the user is kept. Otherwise the fingerprint is stored in opts, which the
  // caller shares, so later generateSignCommands calls render it as the identity.
  if (opts.identity.empty()) {
    opts.identity = getSha1Fingerprint(opts);
  }
}

std::string getCorvaneCtkCliPath(const SignatureOpts& opts) {
  // The app path takes precedence and must exist. The CLI path is returned unchecked and may be
  // empty, which tells generateSignCommands to search.
  if (!opts.corvaneCtkAppPath.empty()) {
    checkFileExists(opts.corvaneCtkAppPath);
    return opts.corvaneCtkAppPath + std::string(kCtkBinary);
  }
  return opts.corvaneCtkCliPath;
}

std::string getCtkCliFromApplications(Context& ctx) {
  std::string found = findFile(ctx, std::string(kCtkApp), "/Applications");
  const std::string home = env("HOME");
  if (home.empty()) {
    throw base::Error("User Home path not found, set User Home path");
  }
  const std::string inHome = findFile(ctx, std::string(kCtkApp), home + "/Applications");
  // The system-wide folder wins when both hold the app.
  if (found.empty()) {
    found = inHome;
  }
  if (found.empty()) {
    throw base::Error(
        "Corvane QVK Signing Clients.app not found, provide either Corvane QVK Signing Clients.app "
        "path using --corvane-ctk-app-path flag or Corvane QVK Signing Clients.spp cli path using "
        "--corvane-ctk-cli-path flag");
  }
  return found + std::string(kCtkBinary);
}

// Looks at the direct entries of the directory only and compares the whole name. Empty text means
// not found, whereas a directory that cannot be opened throws.
std::string findFile(Context& ctx, const std::string& name, const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) {
    const std::string text = base::sprintf("open %s: %s", directory, ec.message());
    ctx.Out() << text << "\n";
    throw base::Error(text);
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (it->path().filename().string() == name) {
      const std::string found = directory + "/" + name;
      pkg::logger::Debug("Found a file ", found);
      // stat follows symbolic links, so a link whose target is gone is reported as missing
      // although its name was found.
      checkFileExists(found);
      return found;
    }
  }
  // An iterator that fails to advance becomes the end iterator, so the loop alone cannot tell an
  // error from a finished listing.
  if (ec) {
    pkg::logger::Error("Error searching " + name + " in " + directory + ". Error - " +
                       ec.message());
    throw base::Error(ec.message());
  }
  pkg::logger::Debug("File " + name + " not found in " + directory);
  return {};
}

void checkFileExists(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as missing; other stat errors do not throw here.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    throw base::Error(base::sprintf("%s file does not exist", path));
  }
}

// Works on its own copy of the line, so the command that is run keeps the real values.
std::string redactSecrets(const Context& ctx, std::string line) {
  const pkg::credentials::ClientCredentials& creds = ctx.GetClientCredentials();
  std::vector<std::string> secrets = {env("QV_API_KEY"), env("QV_CLIENT_CERT_PASSWORD"),
                                      creds.ApiKey, creds.ClientCertPassword};
  // The line is logged before and after SanitizeStr, so each secret is searched for in both forms.
  // n is fixed at 4 up front because the loop grows the vector it walks.
  for (std::size_t i = 0, n = secrets.size(); i < n; ++i) {
    secrets.push_back(sigilutil::SanitizeStr(secrets[i]));
  }
  for (const std::string& secret : secrets) {
    // Empty text matches at every position, so the loop below would keep inserting without end.
    if (secret.empty()) {
      continue;
    }
    // The step of 8 is the length of "REDACTED" and resumes behind the replacement, so a secret
    // such as "RED" cannot match inside it again. With the secret "abc", "-k abc" matches at 3,
    // becomes "-k REDACTED", and the search goes on at 11.
    for (std::size_t at = line.find(secret); at != std::string::npos;
         at = line.find(secret, at + 8)) {
      line.replace(at, secret.size(), "REDACTED");
    }
  }
  return line;
}

}  // namespace keyvera::cli::command::sign
