// Tool runs and the signature metadata sent after them.
#include "cli/command/sign/toolrun.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "cli/command/sign/internal.hpp"
#include "cli/exit_status.hpp"
#include "client/context.hpp"
#include "pkg/logger/logger.hpp"
#include "platform/process/process.hpp"

// POSIX leaves this declaration to the program. It has to stand outside the namespace to name the
// C library's variable.
extern char** environ;

namespace keyvera::cli::command::sign {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeypairFilter = "QV_KEYPAIR_FILTER";
// A C string because setenv needs a terminated name.
constexpr const char* kSignatureIdFile = "QV_SIGNATURE_ID_FILE";
// Measured without the line's CR and LF: a line of exactly 65536 bytes is kept, a longer one ends
// the reading.
constexpr std::size_t kMaxIdLine = 65536;

// For these tools the metadata names a digest only when one was passed in, and the configuration
// is not asked for a default.
bool withoutDigestByDefault(const std::string& tool) {
  return tool == "apksigner" || tool == "mage" || tool == "codesign" || tool == "productsign";
}

// sigil's environment with QV_KEYPAIR_FILTER naming the keypair, replacing an inherited one.
std::vector<std::string> toolEnvironment(const std::string& keypairAlias) {
  std::vector<std::string> out;
  // The equals sign belongs to the prefix, so a variable whose name merely starts with
  // QV_KEYPAIR_FILTER is kept.
  const std::string prefix = std::string(kKeypairFilter) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, prefix.size()) != prefix) {
      out.emplace_back(text);
    }
  }
  // The alias "rel" gives QV_KEYPAIR_FILTER=alias=rel.
  out.push_back(prefix + "alias=" + keypairAlias);
  return out;
}

// Go's text of a failed run.
std::string exitText(const platform::process::Result& result) {
  if (result.signaled) {
    // For a signal, exitStatus is 128 plus its number: 137 gives 9, which reads "signal: killed"
    // once the first letter is lowered.
    std::string name = strsignal(result.exitStatus - 128);
    if (!name.empty()) {
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    }
    return "signal: " + name;
  }
  return base::sprintf("exit status %d", result.exitStatus);
}

// Sends one update and prints the ID the service answers with. Failures are logged rather than
// thrown, so one bad update does not stop those for the remaining signatures.
void updateMetadata(Context& ctx, const std::string& id,
                    const api::types::SignMetadataRequest& request) {
  std::optional<api::types::SignatureLog> log;
  try {
    log = UpdateSignatureMetadata(ctx, id, request);
  } catch (const std::exception& e) {
    pkg::logger::Error("Error duing Update of metadata : ", e.what());
  }
  if (log) {
    ctx.Out() << base::sprintf("%v\n", log->ID) << std::flush;
  } else {
    pkg::logger::Error("Error - signature ID not found");
  }
}

}  // namespace

// Creates an empty file and puts its name in this process's environment, from which
// toolEnvironment copies it for the tool. The object must therefore exist before runTool is called
// and live until the IDs have been read.
SignatureIdFile::SignatureIdFile(Context& ctx) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) {
    dir = "/tmp";
  }
  std::string pattern = (dir / "tmpfile-XXXXXX").string();
  // mkstemp replaces the six X in place, so pattern holds the real name afterwards.
  const int fd = ::mkstemp(pattern.data());  // owner-only
  if (fd < 0) {
    const std::string text = base::sprintf("open %s: %s", pattern, std::strerror(errno));
    ctx.Out() << base::sprintf("error creating file %v \n", text);
    throw base::Error(text);
  }
  path_ = pattern;
  ::setenv(kSignatureIdFile, path_.c_str(), 1);
  // Only the name is needed from here on, since the IDs are read back by path.
  if (::close(fd) != 0) {
    ctx.Out() << "Error : " << std::strerror(errno) << "\n";
  }
}

SignatureIdFile::~SignatureIdFile() {
  // A file that is already gone is fine. Other failures are logged, because a destructor must not
  // throw.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    pkg::logger::Error("Eror deleting tempfile: ",
                       base::sprintf("remove %s: %s", path_, std::strerror(errno)));
  }
}

// Every way to fail ends up as text in failure: program not found, start failed, non-zero exit or
// signal. An empty text means success, and the caller gets false instead of an exception for these
// cases.
bool runTool(Context& ctx, const std::string& path, const std::string& tool,
             const std::string& line, bool verbose, const std::string& keypairAlias,
             const std::string& commandKey, bool quiet) {
  platform::process::Result result;
  std::string failure;
  if (const std::optional<std::string> program = platform::process::LookPath(tool)) {
    // The line "codesign -f a.app" becomes the arguments "-f" and "a.app"; its first word is
    // dropped because Run gets the program separately.
    std::vector<std::string> args = platform::process::SplitWindowsCommandLine(line);
    if (!args.empty()) {
      args.erase(args.begin());  // the program's own name: the tool found above runs
    }
    platform::process::Options options;
    options.environment = toolEnvironment(keypairAlias);
    try {
      result = platform::process::Run(*program, args, options);
      if (result.exitStatus != 0 || result.signaled) {
        failure = exitText(result);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  } else {
    failure = base::sprintf("exec: %q: executable file not found in $PATH", tool);
  }
  const bool success = failure.empty();
  // Log and console get this redacted form of the command line; the tool itself is run with the
  // unredacted one.
  const std::string shown = redactSecrets(ctx, line);
  if (!quiet) {
    pkg::logger::Info("executed command " + shown + " on file " + path);
  }
  // Logged after every run, whatever the result and regardless of verbose and quiet.
  pkg::logger::Info(result.err);
  // Within this block quiet silences the console copy, while the log still gets everything.
  if (verbose) {
    if (!quiet) {
      ctx.Out() << base::sprintf("\nCommand : \n %s \n", shown);
    }
    pkg::logger::Info("Command : " + shown);
    if (!success) {
      if (!quiet) {
        ctx.Out() << "Error : \n" + result.out + " \n " + failure + ": " + result.err << "\n";
      }
      pkg::logger::Error("Error : " + result.out + " - " + failure + ": " + result.err);
    } else {
      if (!quiet) {
        ctx.Out() << base::sprintf("Output : \n %s \n", result.out);
      }
      pkg::logger::Info("Output : " + result.out);
    }
  }
  // Printed even when quiet, and flushed so that the result line appears as soon as the file is
  // done.
  ctx.Out() << base::sprintf("%s command for file %s %s\n", commandKey, path,
                             success ? "was SUCCESSFUL" : "FAILED")
            << std::flush;
  return success;
}

// The last ID in the file is the main signature and gets the full metadata; the earlier ones are
// linked to it as their parent. Must run after the tool, which is when the IDs and the final file
// content are there.
void sendSignatureMetadata(Context& ctx, const SignatureOpts& opts, const MetadataInfo& info,
                           const SignatureIdFile& ids) {
  std::string content;
  try {
    content = base::readRegularFile(ids.path());
  } catch (const std::exception& e) {
    pkg::logger::Error("Error reading file : ", e.what());
    return;
  }
  const std::vector<std::string> lines = readSignatureIds(content);
  // Without IDs there is nothing to update, and the checksum of the file is not taken either.
  if (lines.empty()) {
    return;
  }
  const std::string& mainId = lines.back();
  const api::types::SignMetadataRequest request = GenerateMetaDataUpdate(ctx, opts, info);
  // For the lines a, b, c this sends a and b with parent c, and c follows after the loop. Writing
  // i + 1 on the left avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].empty() || mainId.empty()) {
      continue;
    }
    api::types::SignMetadataRequest secondary;
    secondary.ParentSignatureId = mainId;
    // The member is text: "false", or empty when left out of the metadata, keeps both timestamp
    // and authority URL out of the secondary update.
    if (request.Timestamp == "true") {
      secondary.Timestamp = "true";
      secondary.TsaUrl = request.TsaUrl;
    }
    updateMetadata(ctx, lines[i], secondary);
  }
  if (!mainId.empty()) {
    updateMetadata(ctx, mainId, request);
  }
}

std::vector<std::string> readSignatureIds(std::string_view content) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // The text "a\r\nb\n" gives "a" and "b": a final line break adds no empty line. Blank lines in
  // between are kept, and sendSignatureMetadata skips them.
  while (pos < content.size()) {
    const std::size_t end = content.find('\n', pos);
    std::string_view line =
        content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.size() > kMaxIdLine) {
      break;
    }
    lines.emplace_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    pos = end + 1;
  }
  return lines;
}

std::string GetDefaultDigestAlgorithmFromConfig(const nlohmann::json& config,
                                                const std::string& tool,
                                                const std::string& digest) {
  // A digest passed in wins over the configuration; the tool's defaultValues.digestAlgorithm is
  // the last resort.
  if (!digest.empty()) {
    return digest;
  }
  if (withoutDigestByDefault(tool)) {
    return {};
  }
  const nlohmann::json& defaults = configMember(toolEntry(config, tool), "defaultValues", tool);
  return goText(configMember(defaults, "digestAlgorithm", tool + ".defaultValues"));
}

// Leaves checksumBeforeSigning empty, so it has to be filled in separately before the tool changes
// the file.
MetadataInfo GenerateMetadataInfo(const nlohmann::json& config, const std::string& tool,
                                  const std::string& path, const std::string& extension,
                                  const SignatureOpts& opts, const std::string& digest) {
  MetadataInfo info;
  info.signingTool = tool;
  info.path = path;
  info.extension = extension;
  info.digestAlgorithm = GetDefaultDigestAlgorithmFromConfig(config, tool, digest);
  // For apksigner the timestamp stays false and the URL empty, whatever the options and
  // configuration say.
  if (tool != "apksigner") {
    info.timestamp = opts.Timestamp;
    // Without a configured authority the member stays out of the metadata.
    if (auto url = config.find("defaultTimestampURL"); url != config.end() && !url->is_null()) {
      info.tsaUrl = goText(*url);
    }
  }
  return info;
}

api::types::SignMetadataRequest GenerateMetaDataUpdate(Context& ctx, const SignatureOpts& opts,
                                                       const MetadataInfo& info) {
  std::error_code ec;
  fs::path absolute = fs::absolute(info.path, ec);
  if (ec) {
    absolute = info.path;
  }
  absolute = absolute.lexically_normal();
  // A trailing separator leaves no file name: "/x/My.app/" is cut to "/x/My.app", which then gives
  // the name "My.app" and the location "/x".
  if (!absolute.has_filename() && absolute.has_parent_path()) {
    absolute = absolute.parent_path();
  }
  const std::string checksumAfter = CreateChecksum(ctx, info.path);
  api::types::SignMetadataRequest request;
  // A member is filled only when the master switch and its own flag are on and there is a value;
  // otherwise it keeps its default.
  auto put = [&](std::string& member, bool wanted, const std::string& value) {
    if (opts.allMetadata && wanted && !value.empty()) {
      member = value;
    }
  };
  put(request.FileName, opts.fileName, absolute.filename().string());
  put(request.FileLocation, opts.fileLocation, absolute.parent_path().string());
  put(request.SigningTool, opts.signingTool, info.signingTool);
  // Never empty, so an absent timestamp is reported as "false" instead of being left out.
  // sendSignatureMetadata compares against this text.
  put(request.Timestamp, opts.timestampMetaData, info.timestamp ? "true" : "false");
  put(request.TsaUrl, opts.tsaUrl, info.tsaUrl);
  put(request.DigestAlgorithm, opts.digestAlgorithm, info.digestAlgorithm);
  put(request.ChecksumBeforeSigning, opts.checksumBeforeSigning, info.checksumBeforeSigning);
  put(request.ChecksumAfterSigning, opts.checksumAfterSigning, checksumAfter);
  return request;
}

std::string CreateChecksum(Context& ctx, const std::string& path) {
  // Declared to return a string so that callers can write return fail(), although it always
  // throws.
  auto fail = [&]() -> std::string {
    ctx.Out() << base::sprintf("Error: The system cannot find the file specified - %v \n", path);
    throw ExitStatus(2);
  };
  // O_CLOEXEC keeps the descriptor from leaking into a program started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail();
  }
  // Closes the descriptor on each way out, including the throws and the early return for a folder.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return fail();
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) {
    throw base::Error("md5: cannot start the digest");
  }
  char piece[8192];
  while (true) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    // A signal interrupted the read before any data arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // A folder (an application bundle, say) opens but does not read: it has no checksum.
      pkg::logger::Error(base::sprintf("checksum of %s: %s", path, std::strerror(errno)));
      return {};
    }
    if (n == 0) {
      break;
    }
    EVP_DigestUpdate(md.get(), piece, static_cast<std::size_t>(n));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(md.get(), sum, &size);
  // size is set by the final step: MD5 gives 16 bytes, hence 32 digits, while the buffer is sized
  // for the largest digest.
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(sum), size));
}

// Either returns a filled value or lets the client's exception through; the empty case in
// updateMetadata comes from such an exception.
std::optional<api::types::SignatureLog> UpdateSignatureMetadata(
    Context& ctx, const std::string& signatureId, const api::types::SignMetadataRequest& request) {
  api::types::SignatureLog log =
      ctx.Client()->UpdateSignatureMetadata(client::Context::Background(), signatureId, request);
  return log;
}

}  // namespace keyvera::cli::command::sign
