/*
 * Analyses a source folder with the `fossa` program, fetches its issues through the FOSSA client
 * and uploads both as one scan. buildCommand wraps run, which checks the flags, asks the Keyvera
 * service about the project and takes the FOSSA key from the connector. It then runs `fossa
 * analyze` and `fossa test` in turn as child processes; the output of the first, kept in a
 * TempFile, describes the project whose issues are fetched. A failed analysis ends the run, while
 * a failed test is remembered, uploaded as FAIL and thrown after the upload. Both children's error
 * output collects in one file, which StderrEcho can print as run unwinds.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/types/codec.hpp"
#include "api/types/scans.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/scan/fossa/fossa.hpp"
#include "cli/command/scan/tools.hpp"
#include "cli/setup/client_setup.hpp"
#include "client/context.hpp"
#include "client/fossa/client.hpp"
#include "platform/process/process.hpp"

// POSIX leaves it to the program to declare this variable; toolEnvironment walks it.
extern char** environ;

namespace keyvera::cli::command::scan::fossa {

namespace {

namespace fs = std::filesystem;
namespace types = api::types;

// Raw flag values. Mandatory ones default to empty here and are rejected in run, not by the flag
// parser.
struct commandOpts {
  std::string project;
  std::string scanAlias;
  std::string revision;
  std::string host;
  std::string input;
  std::string executable;
  bool verbose = false;
  bool dontFailOnError = false;
  bool debug = false;

  // Hands the flag set pointers to the members, so this object has to stay in place while flags
  // are parsed. Two flags differ from their members: --version fills revision and --always-pass
  // fills dontFailOnError.
  void Bind(cmdline::FlagSet& f) {
    f.StringVar(&scanAlias, "scan-alias", "",
                "Provide a name for this Threat detection scan to identify it in Keyvera.");
    f.StringVar(&project, "project", "",
                "Provide the alias of the Keyvera project you want this scan to be associated "
                "with.");
    f.StringVar(&revision, "version", "",
                "Provide the repository's current version/revision hash. (default: VCS hash "
                "HEAD)");
    f.StringVar(&host, "host", ::keyvera::client::fossa::kDefaultHost,
                "Provide the FOSSA API server base URL.");
    f.StringVar(&input, "input", "", "Provide the source code directory to scan.");
    f.StringVar(&executable, "fossa-executable", "",
                "Provide the absolute path of fossa executable.");
    f.BoolVar(&verbose, "verbose", false, "Enable FOSSA standard logging.");
    f.BoolVar(&debug, "debug", false, "Enable FOSSA debug logging.");
    f.BoolVar(&dontFailOnError, "always-pass", false,
              "Always terminate the threat detection scan with exit code 0.");
  }
};

// An owner-only temporary file, removed when the scope that made it ends.
class TempFile {
 public:
  explicit TempFile(const std::string& prefix) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) {
      dir = "/tmp";
    }
    // mkstemp overwrites the six X characters in place, so the pattern is a mutable string and
    // afterwards holds the real file name.
    std::string pattern = (dir / (prefix + "XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());  // mode 0600
    if (fd_ < 0) {
      throw base::Error(base::sprintf("open %s: %s", pattern, std::strerror(errno)));
    }
    path_ = pattern;
  }
  // Runs only for a fully built object: when the constructor throws, there is no descriptor to
  // close.
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same path a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Continues at the descriptor's current offset, so repeated calls append. A call to ::write may
  // accept fewer bytes than offered: if 4096 of 10000 are taken, the view shrinks to the remaining
  // 5904 and the loop goes on. An interrupted call is simply repeated. Nothing is buffered here,
  // so a reader opening path() sees the bytes at once.
  void write(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw base::Error(base::sprintf("write %s: %s", path_, std::strerror(errno)));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Shows what the tool wrote on its error stream when asked for or when a run failed, on every
// way out after the files exist.
class StderrEcho {
 public:
  // Keeps references, so the context and the file must outlive it. Declare it after its TempFile:
  // locals are destroyed in reverse order, and the file must still exist when the destructor reads
  // it.
  StderrEcho(Context& ctx, const TempFile& file, bool on) : ctx_(ctx), file_(file), on_(on) {}
  ~StderrEcho() {
    if (on_) {
      // The destructor may run while another exception unwinds the stack; one escaping from here
      // would terminate the process.
      try {
        ctx_.Err() << base::readRegularFile(file_.path()) << std::flush;
      } catch (...) {  // the command's own outcome matters more than the echo
      }
    }
  }
  StderrEcho(const StderrEcho&) = delete;
  StderrEcho& operator=(const StderrEcho&) = delete;
  // Called just before a failure is thrown or recorded, so the echo happens even without --verbose
  // or --debug.
  void on() { on_ = true; }

 private:
  Context& ctx_;
  const TempFile& file_;
  bool on_;
};

// sigil's environment with FOSSA_API_KEY set to the connector's key, replacing any value there.
std::vector<std::string> toolEnvironment(const std::string& apiKey) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // The prefix includes the equals sign, so a variable whose name merely starts with
    // FOSSA_API_KEY is kept.
    if (!base::hasPrefix(*e, "FOSSA_API_KEY=")) {
      env.emplace_back(*e);
    }
  }
  env.push_back("FOSSA_API_KEY=" + apiKey);
  return env;
}

// Turns an exception from Run into a Result with exitStatus -1 and the message in err. Callers
// then handle "could not run" and "ran and failed" through the same exitStatus check, and the
// message reaches the error file like ordinary tool output.
platform::process::Result runTool(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env) {
  platform::process::Options options;
  options.environment = env;
  try {
    return platform::process::Run(program, args, options);
  } catch (const std::exception& e) {
    platform::process::Result failed;
    failed.exitStatus = -1;
    failed.err = e.what();
    return failed;
  }
}

// Tells the -1 that runTool sets apart from a status reported for a child: the first gives "fossa
// failed with <message>" when program is "fossa", the rest is worded by failedWith.
std::string runError(const std::string& program, const platform::process::Result& result) {
  if (result.exitStatus == -1) {
    return base::sprintf("%s failed with %s", program, result.err);
  }
  return failedWith(program, result);
}

// Reads back the JSON that `fossa analyze` printed. The inner handlers choose the specific cause,
// and the outermost one nests it under a single message, so a caller sees the same headline
// whether opening, reading or decoding failed.
types::FossaProject readProject(const std::string& path) {
  try {
    std::string text;
    try {
      text = base::readRegularFile(path);
    } catch (const base::FileError& e) {
      if (e.errorNumber() == ENOENT || e.errorNumber() == EACCES) {
        throw base::Error(base::sprintf("failed to open file %q to read", path));
      }
      throw base::Error("failed to read from file");
    }
    types::FossaProject project;
    try {
      types::decodeFirst(text, project);
    } catch (...) {
      throw base::Error("failed to json decode", std::current_exception());
    }
    return project;
  } catch (...) {
    throw base::Error("failed to parse json output written by fossa CLI", std::current_exception());
  }
}

// Does the whole scan in a fixed order: flag checks, project lookup and validation, connector key,
// analysis, test, issue fetch, upload. The flag checks come before the first request to the
// service, so a missing value fails without network traffic. Failures are reported by throwing.
void run(Context& ctx, const commandOpts& opts) {
  const std::string input(base::trimSpace(opts.input));
  const std::string alias(base::trimSpace(opts.scanAlias));
  const std::string projectAlias(base::trimSpace(opts.project));
  const std::string version(base::trimSpace(opts.revision));
  const std::string host(base::trimSpace(opts.host));
  const client::Context bg = client::Context::Background();
  if (input.empty()) {
    throw base::Error("input is mandatory, has to be project's source code directory");
  }
  std::error_code ec;
  if (!fs::is_directory(input, ec)) {
    throw base::Error(base::sprintf("%s is not a valid directory", input));
  }
  if (alias.empty()) {
    throw base::Error("scan-alias is mandatory");
  }
  const std::string program = findExecutable(opts.executable, "fossa");
  if (projectAlias.empty()) {
    throw base::Error("project is mandatory");
  }
  if (version.empty()) {
    throw base::Error("revision/version is mandatory");
  }
  // The FOSSA key goes wherever --host points: never in clear beyond this machine.
  setup::refusePlainHttp(host, "FOSSA API key");
  const ScanProject scanProject = fetchScanProject(ctx, bg, projectAlias);
  const types::SoftwareProject& record = scanProject.record;
  const std::string& teamId = scanProject.teamId;
  // Asks the service to accept this tool, team, revision and project; an exception here stops the
  // run before the connector is fetched or any child process starts.
  try {
    types::ScanValidationRequest validation;
    validation.ScanTool = "FOSSA";
    validation.TeamId = teamId;
    validation.Revision = version;
    validation.ProjectAlias = projectAlias;
    ctx.Client()->ScanValidations(bg, validation);
  } catch (...) {
    throw base::Error("failed to scan due to Fossa validation", std::current_exception());
  }
  // Compared in upper case, so "open" and "Open" pass too, while the message shows the status as
  // received.
  if (base::toUpper(record.Status) != "OPEN") {
    throw base::Error(base::sprintf(
        "can not continue with threat detection analysis as the project is not active, current "
        "status is: %s",
        record.Status));
  }
  types::Connector connector;
  try {
    connector = ctx.Client()->GetConnectorByType(bg, "FOSSA");
  } catch (...) {
    throw base::Error("failed to fetch connector details from server", std::current_exception());
  }
  std::string apiKey;
  // The attributes are a variant; get_if yields null for a connector of another kind instead of
  // throwing.
  if (const auto* attributes =
          std::get_if<types::FossaConnectorAttributes>(&connector.ConnectorAttributes)) {
    apiKey = attributes->ApiKey;
  }

  const std::string uuid = newUUID();
  // Declaration order matters from here on: echo is destroyed before err, so the error file is
  // still there to be read.
  const TempFile out(base::sprintf("qvd-fossa-%s.stdout", uuid));
  const TempFile err(base::sprintf("qvd-fossa-%s.stderr", uuid));
  StderrEcho echo(ctx, err, opts.verbose || opts.debug);
  // The key travels in the environment rather than in the arguments, which other local users can
  // often see in process listings.
  const std::vector<std::string> env = toolEnvironment(apiKey);

  ctx.Out() << "Analyzing project...\n" << std::flush;
  // The project is named to the tool by the code from the fetched record, not by the alias typed.
  // The folder goes last, after the optional --debug.
  std::vector<std::string> analyze = {"analyze",   "--json",     "--project",
                                      record.Code, "--revision", version};
  if (opts.debug) {
    analyze.emplace_back("--debug");
  }
  analyze.push_back(input);
  const platform::process::Result analysis = runTool(program, analyze, env);
  out.write(analysis.out);
  err.write(analysis.err);
  // Output is written to the files before this check, so the echo has something to show when the
  // analysis failed.
  if (analysis.exitStatus != 0) {
    echo.on();
    throw base::Error("failed to analyze project using fossa CLI",
                      std::make_exception_ptr(base::Error(runError(program, analysis))));
  }
  const types::FossaProject project = readProject(out.path());
  // Kept as raw text besides the decoded project, because the summary embeds the tool's JSON
  // unchanged.
  const std::string analysisText = base::readRegularFile(out.path());

  ctx.Out() << "Building report...\n" << std::flush;
  const platform::process::Result test =
      runTool(program, {"test", "--project", record.Code, "--revision", version, input}, env);
  err.write(test.err);
  // Set when `fossa test` ends non-zero or cannot be started. It doesn't stop the run: the issues
  // are still fetched and the scan still uploaded.
  std::optional<std::string> testError;
  if (test.exitStatus != 0) {
    echo.on();
    testError = runError(program, test);
  }

  ::keyvera::client::fossa::IssueTexts issues;
  // If the fetch fails after a failed test, the test error becomes the headline and the fetch
  // error its nested cause; if only the fetch failed, its own error goes on unchanged.
  try {
    try {
      issues =
          ::keyvera::client::fossa::NewClient(host, apiKey, false, 10000)->GetAllIssues(project);
    } catch (...) {
      throw base::Error("failed to fetch issues from FOSSA API", std::current_exception());
    }
  } catch (...) {
    if (testError) {
      throw base::Error(*testError, std::current_exception());
    }
    throw;
  }
  // Splices ready-made JSON texts under three quoted keys. With an analysis of {"a":1} and two
  // issue texts of [] the result is {"project": {"a":1}, "vulnerability": [], "license": []}. The
  // pieces go in without quoting or escaping, so each must already be a JSON value.
  const std::string summary =
      base::sprintf("{%q: %s, %q: %s, %q: %s}", "project", analysisText, "vulnerability",
                    issues.vulnerability, "license", issues.license);
  types::CreateScanRequest request;
  request.Name = opts.scanAlias;
  request.ResultStatus = testError ? "FAIL" : "PASS";
  request.ChecksumType = "NONE";
  request.PackageVersion = opts.revision;
  request.SoftwareProjectCode = opts.project;
  request.ScanSummary = summary;
  request.ScanType = "SCA";
  try {
    ctx.Client()->CreateFossaScan(bg, request);
  } catch (...) {
    throw base::Error("failed to create scan on cloud", std::current_exception());
  }
  // Thrown after the upload, so the failing result is on record before the command reports
  // failure.
  if (testError) {
    throw base::Error(*testError);
  }
}

}  // namespace

// The error prefix is printed without a line end. With --always-pass the message completes that
// line and the callback returns normally, which covers flag errors such as a missing --input as
// well; otherwise the exception goes on to the caller.
std::unique_ptr<cmdline::Command> buildCommand(Context& ctx, const std::string& use) {
  return NewVerbCommand<commandOpts>(
      {.use = use,
       .shortText = "Provide the source code directory you want to perform an SCA scan on "
                    "powered by FOSSA."},
      ExactArgs(0), [&ctx](const commandOpts& opts, const Args&) {
        try {
          run(ctx, opts);
        } catch (const std::exception& e) {
          ctx.Out() << "Scan completed with error: ";
          if (!opts.dontFailOnError) {
            throw;
          }
          ctx.Out() << e.what() << "\n";
          return;
        }
        ctx.Out() << "Scan completed successfully\n";
      });
}

}  // namespace keyvera::cli::command::scan::fossa
