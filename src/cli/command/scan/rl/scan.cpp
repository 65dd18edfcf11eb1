/*
 * Scans a file or directory with `rl-secure` and uploads the result to the Keyvera service.
 * runScan checks the options against the service, then drives the tool through a local store:
 * init, create, scan, a printed result, and reports. The rl-json report supplies the status, the
 * checksum and the summary text, while the optional bundles are attached by path. Because the
 * request refers to files inside the store, the upload has to come before the store is removed.
 * StoreCleanup deletes a store this run created, on failure as well as on success.
 */
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "api/types/codec.hpp"
#include "api/types/scans.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/scan/rl/rl.hpp"
#include "cli/command/scan/tools.hpp"
#include "client/context.hpp"
#include "pkg/logger/logger.hpp"
#include "platform/process/process.hpp"

namespace keyvera::cli::command::scan::rl {

namespace {

namespace fs = std::filesystem;
namespace types = api::types;

// Flag values as typed. The three report choices are strings that validateReportOptions checks
// during the run, not while flags are parsed.
struct scanOpts {
  std::string rlSecureExecutable;
  std::string project;
  std::string name;
  std::string version;
  bool KeepFileReference = false;
  std::string storeDir;
  std::string input;
  bool dontRemoveStore = false;
  std::string sbom;
  std::string sarif;
  std::string fullRiskReport;
  bool exitNonZeroOnFail = false;
  bool threatSummary = false;

  void Bind(cmdline::FlagSet& f);
};

// The start time in local time, with the suffix the service expects whatever the zone.
std::string defaultVersion() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024, 14:07:09 arrives as 124 and 2 and
  // starts the result with 20240305T140709.
  return base::sprintf("%04d%02d%02dT%02d%02d%02dZ+0700", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The unique name means the default store normally doesn't exist yet, which is what lets
// StoreCleanup delete it afterwards. Falls back to /tmp when no temporary directory can be
// determined.
std::string defaultStoreDir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) {
    tmp = "/tmp";
  }
  return (tmp / base::sprintf("qvd-rl-%s.%d", newUUID(), static_cast<int>(::getpid()))).string();
}

// The defaults for version and store directory are computed here, once, when the flags are bound.
// The rest of the run uses those stored values, so the tool's steps agree on them.
void scanOpts::Bind(cmdline::FlagSet& f) {
  f.StringVar(&rlSecureExecutable, "rl-secure-executable", "", "Path to rl-secure executable.");
  f.StringVar(&project, "project", "",
              "Provide the alias of the Keyvera project you want this scan to be associated with.");
  f.StringVar(&input, "input", "", "Path to file.");
  f.StringVar(&name, "scan-alias", "",
              "Provide a name for this Threat detection scan to identify it in Keyvera.");
  f.StringVar(&version, "version", defaultVersion(), "Scan version.");
  f.StringVar(&storeDir, "store-dir", defaultStoreDir(),
              "File system path to store scanning data.");
  f.BoolVar(&KeepFileReference, "keep-reference", false,
            "Use file reference, instead of copying to store directory.");
  f.BoolVar(&dontRemoveStore, "keep-scan-data", false,
            "Keep the local ReversingLabs store directory after threat detection scan.");
  f.StringVar(&sbom, "sbom", "cyclonedx",
              "Specify whether you want to generate an SBOM report and the type for the threat "
              "detection scan. - cyclonedx|spdx|no");
  f.StringVar(&sarif, "sarif", "yes",
              "Specify whether you want to generate a SARIF report for the threat detection scan. "
              "- yes|no");
  f.StringVar(&fullRiskReport, "rl-risk-report", "yes",
              "Specify whether you want to generate the Full Risk report for the threat detection "
              "scan. - yes|no");
  f.BoolVar(&exitNonZeroOnFail, "exit-non-zero-on-fail", false,
            "Scan exits with a non zero response on failure.");
  f.BoolVar(&threatSummary, "threat-summary", false,
            "Provide a high-level summary of key findings and threats detected during the scan.");
}

std::string trimmed(const std::string& text) {
  return std::string(base::trimSpace(text));
}

// The parts of the rl-json report that are read.
struct rlJson {
  // One inner vector per entry, read by runScan as algorithm name followed by value; an entry may
  // be shorter.
  std::vector<std::vector<std::string>> hashes;
  // Stays empty when the report has no status string.
  std::string status;
};

void validateReportOptions(const scanOpts& opts) {
  const std::string sbom = base::toLower(opts.sbom);
  if (sbom != "no" && sbom != "cyclonedx" && sbom != "spdx") {
    throw base::Error(base::sprintf(
        "sbom parameter has an invalid value %s. Allowed values are cyclonedx|spdx|no", opts.sbom));
  }
  const std::string sarif = base::toLower(opts.sarif);
  if (sarif != "yes" && sarif != "no") {
    throw base::Error(base::sprintf(
        "sarif parameter has an invalid value %s. Allowed values are yes|no", opts.sarif));
  }
  const std::string risk = base::toLower(opts.fullRiskReport);
  if (risk != "yes" && risk != "no") {
    throw base::Error(
        base::sprintf("rl-risk-report parameter has an invalid value %s, Allowed values are yes|no",
                      opts.fullRiskReport));
  }
}

// Gives the format names in the order the bundles are made. The defaults yield sarif, rl-html,
// cyclonedx; "no" for all three yields an empty list and therefore no bundles. At most one SBOM
// format can appear. A value other than the expected ones is skipped silently, so
// validateReportOptions has to run first.
std::vector<std::string> getReportsToBeGenerated(const scanOpts& opts) {
  std::vector<std::string> reports;
  if (base::toLower(opts.sarif) == "yes") {
    reports.emplace_back("sarif");
  }
  if (base::toLower(opts.fullRiskReport) == "yes") {
    reports.emplace_back("rl-html");
  }
  const std::string sbom = base::toLower(opts.sbom);
  if (sbom == "cyclonedx" || sbom == "spdx") {
    reports.push_back(sbom);
  }
  return reports;
}

// Reads report.info.file.hashes and report.info.statistics.quality.status.
rlJson extractAttributesFromJsonReport(const std::string& path, std::string& whole) {
  // Leaves the full report text in `whole`, which runScan uploads as the summary. A file that
  // can't be read or parsed throws, whereas well-formed JSON lacking the expected parts gives
  // empty fields.
  try {
    try {
      whole = base::readRegularFile(path);
    } catch (const base::FileError& e) {
      if (e.errorNumber() == ENOENT || e.errorNumber() == EACCES) {
        throw base::Error(base::sprintf("failed to open rl-json report file %q to read", path));
      }
      throw base::Error("failed to read the data from rl-json report file");
    }
    std::optional<nlohmann::json> json;
    try {
      json = types::parseFirstJson(whole);
    } catch (...) {
      throw base::Error("failed to parse rl-json report", std::current_exception());
    }
    rlJson out;
    // No value, or a top level that isn't an object, counts as a report without hashes and status,
    // not as an error.
    if (!json || !json->is_object()) {
      return out;
    }
    const nlohmann::json* file = nullptr;
    const nlohmann::json* info = nullptr;
    // Every level is checked before it is indexed: on a non-const nlohmann object, operator[]
    // inserts a missing key as null, and on a string or number it throws.
    if (json->contains("report") && (*json)["report"].is_object() &&
        (*json)["report"].contains("info") && (*json)["report"]["info"].is_object()) {
      info = &(*json)["report"]["info"];
      if (info->contains("file") && (*info)["file"].is_object()) {
        file = &(*info)["file"];
      }
    }
    if (file != nullptr && file->contains("hashes") && (*file)["hashes"].is_array()) {
      for (const nlohmann::json& entry : (*file)["hashes"]) {
        std::vector<std::string> pair;
        if (entry.is_array()) {
          for (const nlohmann::json& item : entry) {
            // A non-string item becomes an empty string so that positions hold: ["sha1", 5] is
            // read as "sha1" and "". An entry that isn't an array gives an empty vector, which the
            // size check in runScan passes over.
            pair.push_back(item.is_string() ? item.get<std::string>() : std::string());
          }
        }
        out.hashes.push_back(std::move(pair));
      }
    }
    if (info != nullptr) {
      const nlohmann::json::json_pointer pointer("/statistics/quality/status");
      // contains tests the whole path first, because at throws when a level is missing.
      if (info->contains(pointer) && info->at(pointer).is_string()) {
        out.status = info->at(pointer).get<std::string>();
      }
    }
    return out;
  } catch (...) {
    throw base::Error("failed to extract values from rl_json report", std::current_exception());
  }
}

// A scanner step whose failure reads "\nrl-secure: <what>: <run error>".
void step(Context& ctx, const std::string& program, const std::vector<std::string>& args,
          Output output, const char* what) {
  try {
    runCommand(ctx, program, args, output);
  } catch (...) {
    throw base::Error(what, std::current_exception());
  }
}

// Removes the store at the end of the run unless it is to be kept. A store that existed before
// the run (one the user named) is the user's: only rl-secure's own remove step touches it.
class StoreCleanup {
 public:
  // Must be constructed before `rl-secure init`, since it decides by whether the directory exists
  // now. symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and is left alone.
  StoreCleanup(std::string dir, bool keep) : dir_(std::move(dir)) {
    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(dir_, ec));
    remove_ = !keep && !existed;
  }
  ~StoreCleanup() {
    if (remove_) {
      // The error code form keeps a failed deletion from throwing out of the destructor, which may
      // be running during unwinding.
      std::error_code ec;
      fs::remove_all(dir_, ec);  // does not follow symbolic links
    }
  }
  // A copy would delete the store as soon as the first of the two went out of scope.
  StoreCleanup(const StoreCleanup&) = delete;
  StoreCleanup& operator=(const StoreCleanup&) = delete;

 private:
  std::string dir_;
  bool remove_ = false;
};

// Calls Run directly rather than through runCommand, which prints the output instead of returning
// it. A tool that can't start, exits non-zero or prints no recognisable version ends in an
// exception.
std::string rlVersion(Context& ctx, const std::string& program) {
  ctx.Out().flush();
  platform::process::Result result;
  try {
    result = platform::process::Run(program, {"--version"});
  } catch (const std::exception& e) {
    throw base::Error(base::sprintf("%s failed with %s", program, e.what()));
  }
  if (result.exitStatus != 0) {
    throw base::Error(failedWith(program, result));
  }
  // Needs at least one dot: "rl-secure 2.3.1" gives "2.3.1", while "rl-secure 5" doesn't match.
  static const std::regex pattern(R"(rl-secure\s+([0-9]+(?:\.[0-9]+)+))");
  const std::string text(base::trimSpace(result.out));
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) {
    throw base::Error("rl-secure version not found");
  }
  return match[1].str();
}

// Performs the scan from checks to clean-up. Settings are checked and the service consulted before
// the store is touched, so those failures leave nothing behind. From init onward a failing step
// throws and ends the run, except for the optional report bundles.
void runScan(Context& ctx, const scanOpts& opts) {
  const std::string project = trimmed(opts.project);
  const std::string name = trimmed(opts.name);
  const std::string version = trimmed(opts.version);
  const std::string input = trimmed(opts.input);
  const std::string storeDir = trimmed(opts.storeDir);
  const client::Context bg = client::Context::Background();
  if (project.empty()) {
    throw base::Error("project is mandatory");
  }
  const ScanProject scanProject = fetchScanProject(ctx, bg, project);
  const types::SoftwareProject& record = scanProject.record;
  const std::string& teamId = scanProject.teamId;
  const std::string program = findExecutable(opts.rlSecureExecutable, "rl-secure");
  if (name.empty()) {
    throw base::Error("name is mandatory for a scan");
  }
  types::Connector connector;
  try {
    connector = ctx.Client()->GetConnectorByType(bg, "REVERSING_LABS");
  } catch (...) {
    throw base::Error("failed to fetch data from server", std::current_exception());
  }
  // -1 stands for "no level": it remains when the connector's settings are of another kind, and
  // --rl-level is then left out of init.
  std::int64_t riskLevel = -1;
  if (const auto* settings =
          std::get_if<types::ReversingLabsConnectorAccountSettings>(&connector.AccountSettings)) {
    riskLevel = settings->RLDeploymentRiskLevel;
  }
  if (version.empty()) {
    throw base::Error("version is mandatory, ignore for default value");
  }
  try {
    types::ScanValidationRequest validation;
    validation.ScanTool = "REVERSING_LABS";
    // Called inside the try block, so a missing or unreadable tool version is reported under the
    // same message as a rejected validation.
    validation.ScanToolVersion = rlVersion(ctx, program);
    validation.TeamId = teamId;
    validation.Revision = version;
    validation.ProjectAlias = project;
    ctx.Client()->ScanValidations(bg, validation);
  } catch (...) {
    throw base::Error("failed to scan during RL version validation", std::current_exception());
  }
  if (input.empty()) {
    throw base::Error("input is mandatory, has to be a file or directory");
  }
  if (storeDir.empty()) {
    throw base::Error("store-dir is mandatory, ignore for default value");
  }
  validateReportOptions(opts);

  // Placed after the last option check and before init, so it sees whether the store was there
  // beforehand and covers every later exit from this function.
  const StoreCleanup cleanup(storeDir, opts.dontRemoveStore);
  std::vector<std::string> init = {"init", "-s", storeDir};
  if (riskLevel != -1) {
    init.push_back("--rl-level");
    init.push_back(std::to_string(riskLevel));
  }
  step(ctx, program, init, Output::kErrorOnly, "\nrl-secure: failed to initialize rl-secure");
  ctx.Out() << base::sprintf("Using %s as store directory\n", storeDir) << std::flush;
  step(ctx, program, {"create", "-s", storeDir, record.Code}, Output::kErrorOnly,
       "\nrl-secure: failed to create store");
  const std::string reference = base::sprintf("%s/%s@%s", record.Code, name, version);
  std::vector<std::string> scan = {"scan", input, "-s", storeDir, "-p", reference};
  if (opts.KeepFileReference) {
    scan.push_back("--keep-reference");
  }
  step(ctx, program, scan, Output::kBoth, "\nrl-secure: failed to scan package");
  // Either way the findings are printed for the user; the status used for the upload comes from
  // the rl-json report instead.
  if (opts.threatSummary) {
    step(ctx, program, {"inspect", "-s", storeDir, reference, "--show-all"}, Output::kBoth,
         "\nrl-secure: failed to extract threat summary while scanning");
  } else {
    step(ctx, program, {"list", "-s", storeDir, reference, "--show-risks"}, Output::kBoth,
         "\nrl-secure: failed to extract status of the scan");
  }
  // Takes the last path component after turning backslashes into slashes, so both separators work:
  // C:\builds\app.exe becomes app.exe. An input without a separator is kept whole.
  std::string fileName = input;
  for (char& c : fileName) {
    c = c == '\\' ? '/' : c;
  }
  fileName =
      fileName.substr(fileName.rfind('/') == std::string::npos ? 0 : fileName.rfind('/') + 1);
  // This report isn't optional: the upload takes its status, checksum and summary from it, so a
  // failure here ends the run.
  step(ctx, program, {"report", "-s", storeDir, "-p", reference, "--format", "rl-json"},
       Output::kErrorOnly, "failed to generate rl-json report");
  const fs::path reportDir = fs::path(storeDir) / ".rl-secure" / "projects" / record.Code /
                             "packages" / name / "versions" / version / "reports";
  std::string summary;
  const rlJson report =
      extractAttributesFromJsonReport((reportDir / "report.rl.json").string(), summary);
  std::string checksum;
  // Entries with fewer than two items are skipped to keep the indexing in range. The last SHA1
  // entry wins if there are several, and without one the checksum is sent empty.
  for (const std::vector<std::string>& hash : report.hashes) {
    if (hash.size() >= 2 && base::toLower(hash[0]) == "sha1") {
      checksum = hash[1];
    }
  }
  types::CreateScanRequest request;
  request.Name = name;
  request.ResultStatus = base::toUpper(report.status);
  request.Checksum = checksum;
  request.ChecksumType = "SHA1";
  request.FileName = fileName;
  request.PackageVersion = version;
  request.SoftwareProjectCode = record.Code;
  request.ScanSummary = summary;
  // Makes one bundle per format, named after the input: app.exe with sarif gives
  // app.exe.sarif.zip. A failure is logged and the loop goes on, so the matching request field
  // stays unset and the scan is uploaded without that report.
  for (const std::string& format : getReportsToBeGenerated(opts)) {
    const std::string bundle = base::sprintf("%s.%s.zip", fileName, format);
    pkg::logger::Infof("generating %s report bundle", bundle);
    try {
      runCommand(
          ctx, program,
          {"report", "-s", storeDir, "-p", reference, "--format", format, "--bundle", bundle},
          Output::kErrorOnly);
    } catch (const std::exception& e) {
      pkg::logger::Errorf("failed to generate %q report due to: %v, continuing with other formats",
                          format, e.what());
      continue;
    }
    const std::string path = (reportDir / bundle).string();
    if (format == "spdx") {
      request.SBOMType = "SPDX";
      request.SBOMFile = path;
    } else if (format == "cyclonedx") {
      request.SBOMType = "CYCLONEDX";
      request.SBOMFile = path;
    } else if (format == "sarif") {
      request.SarifFile = path;
    } else {
      // Only rl-html gets here, as getReportsToBeGenerated returns no name beyond the four
      // formats. A new format needs its own branch, or it would be sent as the HTML report.
      request.HTMLFile = path;
    }
  }
  // The request holds paths into the store, not file contents, so this has to happen before the
  // remove step below.
  try {
    ctx.Client()->CreateScan(bg, request);
  } catch (...) {
    throw base::Error("failed to save scan details on cloud", std::current_exception());
  }
  // Removes this project through the tool itself, which also applies to a store that existed
  // before the run. If the step fails the command fails, although the scan is already uploaded.
  if (!opts.dontRemoveStore) {
    step(ctx, program, {"remove", "-s", storeDir, record.Code, "--silent"}, Output::kErrorOnly,
         "\nrl-secure: failed to remove package post scanning");
  }
  // Checked last, so a failing scan is uploaded and cleaned up before the error is raised. Without
  // the flag, a "fail" status doesn't make the command fail.
  if (opts.exitNonZeroOnFail && base::toLower(report.status) == "fail") {
    throw base::Error(base::sprintf("scan failed with the status %s", report.status));
  }
}

}  // namespace

// The input comes from --input, so positional arguments aren't accepted.
std::unique_ptr<cmdline::Command> NewScanCommand(Context& ctx) {
  return NewVerbCommand<scanOpts>(
      {.use = "rl-scan --input FILE",
       .shortText = "Provide the file path to the files you want to perform a DAST scan on "
                    "powered by ReversingLabs."},
      ExactArgs(0), [&ctx](const scanOpts& opts, const Args&) { runScan(ctx, opts); });
}

}  // namespace keyvera::cli::command::scan::rl
