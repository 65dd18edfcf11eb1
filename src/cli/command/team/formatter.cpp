#include "cli/command/team/formatter.hpp"

#include "cli/command/formatter/formatter.hpp"

namespace keyvera::cli::command::team {

const formatter::AccessorTable& objectContext::Table() {
  static const formatter::AccessorTable table(
      "*team.objectContext",
      {
          formatter::MakeAccessor("ID", &objectContext::ID),
          formatter::MakeAccessor("Name", &objectContext::Name),
          formatter::MakeAccessor("SignaturesLimit", &objectContext::SignaturesLimit),
          formatter::MakeAccessor("SignaturesRunningCount", &objectContext::SignaturesRunningCount),
          formatter::MakeAccessor("Active", &objectContext::Active),
          formatter::MarshalJSONAccessor<objectContext>(),
      });
  return table;
}

formatter::SubHeaderContext teamHeaders() {
  return {{"ID", "ID"},
          {"Name", "Name"},
          {"SignaturesLimit", "Signatures Limit"},
          {"SignaturesRunningCount", "Signatures Running Count"},
          {"Active", "Team Active"}};
}

void writeTeams(std::ostream& out, const std::vector<api::types::Team>& teams) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = std::string(kTeamTableFormat);
  const formatter::HeaderContext header(teamHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const api::types::Team& team : teams) {
      callback(objectContext(ctx.Trunc, team));
    }
  });
}

}  // namespace keyvera::cli::command::team
