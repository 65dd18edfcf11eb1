#include <string>

#include "cli/command/formatter/corpus.hpp"
#include "cli/command/formatter/row.hpp"
#include "cli/command/team/formatter.hpp"
#include "cli/command/user/accounts/formatter.hpp"

// The registry of fixed formats. Append one entry per format a command renders.
namespace keyvera::cli::command::formatter::corpus {

namespace {

// The formats that the formatter itself gives as its pattern: a table of ID and name, the quiet
// listing of IDs, and a description of labelled lines.
const Format kSampleTable = "table {{.ID}}\t{{.Name}}";
const Format kSampleQuiet = "{{.ID}}";
const Format kSampleDescribe = "ID: {{.ID}}\\nName: {{.Name}}";

class sampleContext : public RowContext<sampleContext> {
 public:
  sampleContext(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
  std::string ID() const { return id_; }
  std::string Name() const { return name_; }
  static const AccessorTable& Table() {
    static const AccessorTable table(
        "*formatter.sampleContext",
        {MakeAccessor("ID", &sampleContext::ID), MakeAccessor("Name", &sampleContext::Name)});
    return table;
  }

 private:
  std::string id_;
  std::string name_;
};

std::vector<std::unique_ptr<SubContext>> sampleRows() {
  std::vector<std::unique_ptr<SubContext>> rows;
  rows.push_back(std::make_unique<sampleContext>("7f3c", "build"));
  rows.push_back(std::make_unique<sampleContext>("a91e", "Zeichen-Schlüssel"));
  return rows;
}

std::vector<std::unique_ptr<SubContext>> teamRows() {
  api::types::Team team;
  team.ID = "t-1";
  team.Name = "Release Engineering";
  team.SignaturesLimit = 500;
  team.SignaturesRunningCount = 17;
  team.Active = true;
  std::vector<std::unique_ptr<SubContext>> rows;
  rows.push_back(std::make_unique<team::objectContext>(false, team));
  return rows;
}

std::vector<std::unique_ptr<SubContext>> accountRows() {
  api::types::ActiveAccountResponse active;
  active.Account = api::types::AccountDetail{};
  active.Account->ID = "6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20";
  active.Account->Name = "Main";
  active.ActiveAccount = true;
  std::vector<std::unique_ptr<SubContext>> rows;
  rows.push_back(std::make_unique<user::accounts::accountContext>(false, active));
  return rows;
}

}  // namespace

std::vector<Case> Cases() {
  return {
      {"sample table",
       kSampleTable,
       {{"ID", "ID"}, {"Name", "NAME"}},
       sampleRows,
       "ID                  NAME\n"
       "7f3c                build\n"
       "a91e                Zeichen-Schlüssel\n"},
      {"sample quiet", kSampleQuiet, {}, sampleRows, "7f3c\na91e\n"},
      {"sample describe",
       kSampleDescribe,
       {},
       sampleRows,
       "ID: 7f3c\nName: build\nID: a91e\nName: Zeichen-Schlüssel\n"},
      {"team ls", std::string(team::kTeamTableFormat), team::teamHeaders(), teamRows,
       "ID                  Name                  Signatures Limit    Signatures Running Count   "
       "Team Active\n"
       "t-1                 Release Engineering   500                 17                         "
       "true\n"},
      {"user accounts ls", std::string(user::accounts::kAccountsTableFormat),
       user::accounts::accountsHeaders(), accountRows,
       "ID                                     NAME                ACTIVE ACCOUNT (YES/NO)\n"
       "6f1c2a9e-0d4b-4f7a-9b3e-2c5d8e7f1a20   Main                YES\n"},
  };
}

}  // namespace keyvera::cli::command::formatter::corpus
