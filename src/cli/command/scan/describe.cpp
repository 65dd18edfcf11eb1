/*
 * Builds the `describe` verb for scans: it fetches one scan by ID and renders it through
 * kDescribeFormat with the same row type that other scan output uses. In that format the trim
 * marker of `{{- if .IsFossa}}` eats the line break before it, so the locator line brings its own.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/scan/formatter.hpp"
#include "cli/command/scan/scan.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::scan {

namespace {

// The two-character escapes \n and \t are the formatter's: it turns them into a line break and a
// tab.
constexpr const char* kDescribeFormat =
    "Scan ID: {{.ID}}\n"
    "Scan Alias: {{.Name}}\n"
    "Software Project Code: {{.SoftwareProjectCode}}\n"
    "File Name: {{.FileName}}\n"
    "Version: {{.PackageVersion}}\n"
    "Checksum: {{.Checksum}}\n"
    "Checksum Type: {{.ChecksumType}}\n"
    "ResultStatus: {{.ResultStatus}}\n"
    "Tool Used: {{.ToolUsed}}\n"
    "Deleted: {{.Purged}}\n"
    "{{- if .IsFossa}}\\nProject Locator: {{if .ScanExternalLocator}}{{.ScanExternalLocator}}"
    "{{else}}-{{end}}{{- end}}\n"
    "Release Window: {{if .ReleaseWindow}}{{range $release := .ReleaseWindow}}\\n\\t{{$release.ID}}"
    "\\t{{$release.Name}}\\t{{$release.Version}}{{end}}{{else}}[]{{end}}\n"
    "{{if .Verbose}}\n"
    "\n"
    "Scan Summary: {{.ScanSummary}}\n"
    "{{end}}";

struct describeOpts {
  std::string scanID;
  bool verbose = false;
  void Bind(cmdline::FlagSet& f) {
    // The flag switches on the Scan Summary block at the end of the format.
    f.BoolVarP(&verbose, "verbose", "v", false, "Include rl-json in output.");
  }
};

void runDescribe(Context& ctx, const describeOpts& opts) {
  const api::types::ScanDetail scan =
      ctx.Client()->GetScan(client::Context::Background(), opts.scanID);
  // The braces make a list of one scan. `verbose` travels in the `trunc` parameter: scanContext
  // stores it and returns it as `.Verbose`, which the format tests.
  FormatWrite({scan}, ctx.Out(), kDescribeFormat, opts.verbose);
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx) {
  return NewVerbCommand<describeOpts>({.use = "describe SCAN-ID",
                                       .aliases = {"desc"},
                                       .shortText = "Describe a scan by providing scan ID."},
                                      ExactArgs(1), [&ctx](describeOpts& opts, const Args& args) {
                                        // ExactArgs(1) has the argument count checked first, so
                                        // this element exists.
                                        opts.scanID = args.at(0);
                                        runDescribe(ctx, opts);
                                      });
}

}  // namespace keyvera::cli::command::scan
