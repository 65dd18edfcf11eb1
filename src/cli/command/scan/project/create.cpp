/*
 * Creates a software project from a name and a code given on the command line, sent to the service
 * as one request.
 */
#include "api/types/scans.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/scan/project/project.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::scan::project {

namespace {

// Has no Bind, since the values come from positional arguments; ExactArgs(2) keeps both at() calls
// in range.
struct CreateOptions {
  api::types::CreateSoftwareProjectRequest request;
};

void runCreate(Context& ctx, const CreateOptions& opts) {
  ctx.Client()->CreateSoftwareProject(client::Context::Background(), opts.request);
}

}  // namespace

std::unique_ptr<cmdline::Command> newCreateCommand(Context& ctx) {
  return NewVerbCommand<CreateOptions>(
      {.use = "create NAME CODE",
       .shortText = "Create a software project to map all your related software scans."},
      ExactArgs(2), [&ctx](CreateOptions& opts, const Args& args) {
        opts.request.Name = args.at(0);
        opts.request.Code = args.at(1);
        runCreate(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::scan::project
