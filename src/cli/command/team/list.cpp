#include "cli/command/commands.hpp"
#include "cli/command/team/formatter.hpp"
#include "cli/command/team/team.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::team {

namespace {

// `team ls` has no options; the record keeps the verb in the shape of every other.
struct ListOptions {};

void runList(Context& ctx, const ListOptions&) {
  const std::vector<api::types::Team> teams =
      ctx.Client()->GetAllUserTeams(client::Context::Background(), {});
  writeTeams(ctx.Out(), teams);
}

}  // namespace

std::unique_ptr<cmdline::Command> newListCommand(Context& ctx) {
  return NewVerbCommand<ListOptions>(
      {.use = "ls", .aliases = {"list"}, .shortText = "List teams"}, NoArgs,
      [&ctx](const ListOptions& opts, const Args&) { runList(ctx, opts); });
}

}  // namespace keyvera::cli::command::team
