/*
 * Runs the `healthcheck` verb: it chooses the user check, the tools check or both, prints their
 * sections to the context's output and gathers error texts instead of stopping. Both checks append
 * to one shared error list, which is logged as a single warning after the last of them. The user
 * check fetches its data first and then renders two sections. The tools check looks up the known
 * executables, prints the findings and then sends them to the service.
 */
#include "cli/command/healthcheck/healthcheck.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/types/health.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/healthcheck/formatter.hpp"
#include "client/context.hpp"
#include "pkg/logger/logger.hpp"
#include "platform/process/process.hpp"

namespace keyvera::cli::command::healthcheck {

namespace {

struct HealthCheckOpts {
  bool tools = false;
  bool user = false;
  bool all = false;

  void Bind(cmdline::FlagSet& f) {
    f.BoolVar(&all, "all", false, "Verify user credentials and tools you can sign with.");
    f.BoolVar(&tools, "tools", false, "Verify configured tools you can sign with.");
    f.BoolVar(&user, "user", false, "Verify your user credentials and view your permissions.");
  }
};

// The error texts a check met; the run goes on after each.
using Errors = std::vector<std::string>;

// Expects a non-empty list. One error gets the singular heading; "a" and "b" give "2 errors
// occurred:", then "* a" and "* b" on tabbed lines of their own.
std::string errorListText(const Errors& errors) {
  if (errors.size() == 1) {
    return base::sprintf("1 error occurred:\n\t* %s\n\n", errors.front());
  }
  std::vector<std::string> items;
  for (const std::string& error : errors) {
    items.push_back("* " + error);
  }
  return base::sprintf("%d errors occurred:\n\t%s\n\n", errors.size(), base::join(items, "\n\t"));
}

void checkUser(Context& ctx, Errors& errors) {
  api::types::HealthCheckResponse response;
  // After a failed fetch `response` is still default-built, so this flag decides which templates
  // and data the sections below may use.
  bool ok = true;
  try {
    response = ctx.Client()->GetUserHealthCheckData(client::Context::Background());
  } catch (const std::exception& e) {
    errors.push_back(e.what());
    ok = false;
  }
  // Catches per section, so a rendering error in the account section does not keep the user
  // section from being printed.
  const auto section = [&](std::string_view format, const formatter::SubContext& row) {
    try {
      writeSection(ctx.Out(), format, row);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  };
  section(
      ok ? kAccountTemplate : std::string_view(),
      accountHealthCheckContext(false, ok ? std::optional(response.AccountData) : std::nullopt));
  // The local credentials are passed on even when the fetch failed, since they do not come from
  // the response.
  section(ok ? kUserTemplate : kUserFailedTemplate,
          userHealthCheckContext(false, response.UserData, ctx.GetClientCredentials()));
}

void checkTools(Context& ctx, Errors& errors) {
  ToolFindings found;
  api::types::MappedSigningTools report;
  report.OS.Name = "windows";
  for (const api::types::HealthCheckSigningTool& tool : api::types::kHealthCheckSigningTools) {
    // The lookup by display name creates the entry before the search, so a tool that is not found
    // still reaches the printed section. Tools that share a display name share one entry, and a
    // later miss leaves an earlier hit in place.
    api::types::MappedSigningToolDto& finding = found[std::string(tool.DisplayName)];
    if (const auto path = platform::process::LookPath(std::string(tool.Executable))) {
      finding = {std::string(tool.Executable), true, *path};
    }
  }
  for (const auto& [name, finding] : found) {
    if (finding.Mapped) {
      report.Tools.push_back({finding.Name});
    }
  }
  writeTools(ctx.Out(), found);
  try {
    ctx.FlushOut();  // the section stands before the report goes out
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }

  const pkg::credentials::ClientCredentials& credentials = ctx.GetClientCredentials();
  api::types::HealthCheckRequest request;
  request.SigningTools.push_back(std::move(report));
  // Both values are needed: an API key without a certificate password is reported as not
  // configured.
  request.CredentialsConfigured =
      !credentials.ApiKey.empty() && !credentials.ClientCertPassword.empty();
  try {
    ctx.Client()->SaveToolHealthCheckData(client::Context::Background(), request);
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
}

void runHealthCheck(Context& ctx, const HealthCheckOpts& opts) {
  std::vector<std::string> checks;
  if (opts.all) {
    checks = {"user", "tools"};
  } else {
    if (opts.user) {
      checks.push_back("user");
    }
    if (opts.tools) {
      checks.push_back("tools");
    }
    // With no flag set both checks run, the same as with `--all`.
    if (checks.empty()) {
      checks = {"user", "tools"};
    }
  }
  Errors errors;
  for (const std::string& check : checks) {
    if (check == "user") {
      checkUser(ctx, errors);
    } else {
      checkTools(ctx, errors);
    }
  }
  // Findings are the report; a failed part is logged, never the exit status.
  if (!errors.empty()) {
    pkg::logger::Warnf("issues when running health check: %v", errorListText(errors));
  }
}

}  // namespace

// The handler holds the context by reference, so the context must outlive the command.
std::unique_ptr<cmdline::Command> NewHealthCheckCommand(Context& ctx) {
  return NewVerbCommand<HealthCheckOpts>(
      {.use = "healthcheck",
       .shortText = "View and check the validity of the credentials and tools configured."},
      NoArgs, [&ctx](const HealthCheckOpts& opts, const Args&) { runHealthCheck(ctx, opts); });
}

}  // namespace keyvera::cli::command::healthcheck
