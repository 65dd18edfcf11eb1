#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/accounts.hpp"
#include "cli/command/formatter/row.hpp"

// The rows of the team table that `team ls` shows.
namespace keyvera::cli::command::team {

inline constexpr std::string_view kTeamTableFormat =
    "table {{.ID}}\t{{.Name}}\t{{.SignaturesLimit}}\t{{.SignaturesRunningCount}}\t{{.Active}}";

// The column titles of the team table.
formatter::SubHeaderContext teamHeaders();

// One team.
class objectContext : public formatter::RowContext<objectContext> {
 public:
  objectContext(bool trunc, api::types::Team team) : trunc_(trunc), team_(std::move(team)) {}

  std::string ID() const { return team_.ID; }
  std::string Name() const { return team_.Name; }
  std::int64_t SignaturesLimit() const { return team_.SignaturesLimit; }
  std::int64_t SignaturesRunningCount() const { return team_.SignaturesRunningCount; }
  bool Active() const { return team_.Active; }

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::Team team_;
};

// Renders the teams as the team table.
void writeTeams(std::ostream& out, const std::vector<api::types::Team>& teams);

}  // namespace keyvera::cli::command::team
