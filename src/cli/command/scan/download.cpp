/*
 * Builds the `download` verb, which saves a scan's report to a local file. The handler takes the
 * scan ID from the argument, the flags supply path and report type, and runDownload checks all
 * three before it contacts the service.
 */
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/scan/scan.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::scan {

namespace {

struct downloadOpts {
  std::string scanID;
  std::string filePath;
  std::string reportType;
  void Bind(cmdline::FlagSet& f) {
    // Both flags default to empty, so leaving one out ends in the matching error of runDownload
    // and not in a flag parsing error.
    f.StringVar(&filePath, "file", "", "File path to download report.");
    f.StringVar(&reportType, "report-type", "",
                "Type of the report, supported values are: [html, sbom, sarif].");
  }
};

void runDownload(Context& ctx, const downloadOpts& opts) {
  // The checks run in the order ID, path, type, and the first failure is the one reported. An ID
  // of blanks only counts as missing.
  if (base::trimSpace(opts.scanID).empty()) {
    throw base::Error("provide a valid SCAN ID");
  }
  if (base::trimSpace(opts.filePath).empty()) {
    throw base::Error("provide a valid file-path");
  }
  const std::string_view type = base::trimSpace(opts.reportType);
  // The comparison is case-sensitive: `html` passes, `HTML` is refused.
  if (type != "html" && type != "sbom" && type != "sarif") {
    throw base::Error("provide a valid report-type, supported values are [html, sbom, sarif]");
  }
  // The report replaces the file only once it has arrived whole.
  ctx.Client()->DownloadReport(client::Context::Background(), opts.scanID, opts.reportType,
                               opts.filePath);
}

}  // namespace

std::unique_ptr<cmdline::Command> newDownloadCommand(Context& ctx) {
  return NewVerbCommand<downloadOpts>(
      {.use = "download SCAN-ID",
       .aliases = {"dl"},
       .shortText = "Download a scan by providing scan ID and report type."},
      ExactArgs(1), [&ctx](downloadOpts& opts, const Args& args) {
        opts.scanID = args.at(0);
        runDownload(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::scan
