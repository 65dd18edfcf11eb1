#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "cli/command/formatter/row.hpp"
#include "templates/value.hpp"

// The keypair rows that `keypair ls` and `keypair describe` show.
namespace keyvera::cli::command::keypair {

inline constexpr std::string_view kKeypairTableFormat =
    "table "
    "{{.ID}}\t{{.KeyModalType}}\t{{.Alias}}\t{{.KeyAlg}}\t{{.KeyStatus}}\t{{.KeyType}}\t{{."
    "KeyStorage}}\t{{.DefaultCertID}}";

// One labelled line per member; \n and \t are the two-character sequences the formatter turns
// into a line end and a tab.
inline constexpr std::string_view kKeypairRawFormat =
    "Keypair ID: {{.ID}}\n"
    "Keypair alias: {{.Alias}}{{if .KeypairProfileID}} \\nkeypair profile ID : "
    "{{.KeypairProfileID}}{{end}}\n"
    "Key algorithm: {{.KeyAlg}}\n"
    "Key size: {{.KeySize}}\n"
    "Key curve: {{.Curve}}\n"
    "Level: {{.Level}}\n"
    "Keypair status: {{.KeyStatus}}\n"
    "Keypair type:{{.KeyModalType}}\n"
    "Keypair category: {{.KeyType}}\n"
    "Key storage: {{.KeyStorage}}\n"
    "Expiry Type: {{.ExpiryType}}\n"
    "Expire On: {{.ExpireOn}}\n"
    "Public key: \\n\\t{{.PublicKey}}\n"
    "Default certificate: {{.Certificate}}\n"
    "Access: {{.IsRestricted}}\n"
    "Users: {{if .Users }}{{range $user := .Users}}\\n\\t{{$user.ID}}\\t{{$user.Name}}{{end}}"
    "{{else}}[]{{end}}\n"
    "Groups: {{if .Groups }}{{range $group := .Groups}}\\n\\t{{$group.ID}}\\t{{$group.Name}}"
    "{{end}}{{else}}[]{{end}}\n"
    "Restricted to team: {{.GetTeamDetails}}\n"
    "Dynamic key ID:{{.ParentID}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Partition ID: {{.HSMPartitionID}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Partition Name: {{.HSMPartititonName}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Provider: {{.HSMProvider}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Security Level: {{.HSMSecurityLevel}}{{end}}\n";

// "raw" and "table" name the fixed formats; any other text is a format of its own.
std::string NewFormat(std::string_view source);

// The column titles of the keypair table.
formatter::SubHeaderContext keypairHeaders();

// A list of name-and-id records as the formats range over them (`.ID`, `.Name`).
templates::Value detailList(const std::vector<api::types::UserDetail>& users);
templates::Value detailList(const std::vector<api::types::GroupDetail>& groups);

// The HSM partition members the formats show; "" where the keypair has no partition (or the
// partition no provider). GPG keypairs show them too.
std::string hsmPartitionID(const std::optional<api::types::HSMPartitionDetail>& partition);
std::string hsmPartitionName(const std::optional<api::types::HSMPartitionDetail>& partition);
std::string hsmSecurityLevel(const std::optional<api::types::HSMPartitionDetail>& partition);
std::string hsmProvider(const std::optional<api::types::HSMPartitionDetail>& partition);

// One keypair.
class keypairContext : public formatter::RowContext<keypairContext> {
 public:
  // The keypair is read, not copied: it must outlive the row.
  keypairContext(bool trunc, const api::types::Keypair& keypair)
      : trunc_(trunc), keypair_(keypair) {}

  const std::string& ID() const { return keypair_.ID; }
  const std::string& Alias() const { return keypair_.Alias; }
  std::string KeyAlg() const;
  std::int64_t KeySize() const { return keypair_.KeySize; }
  std::string KeySizeOrCurve() const;
  const std::string& Curve() const { return keypair_.Curve; }
  const std::string& Level() const { return keypair_.Level; }
  const std::string& KeyStatus() const { return keypair_.Status; }
  const std::string& KeyModalType() const { return keypair_.KeyModalType; }
  const std::string& KeyType() const { return keypair_.KeyType; }
  std::string KeyStorage() const { return keypair_.KeyStorage + "   "; }
  const std::string& KeypairProfileID() const { return keypair_.KeypairProfileID; }
  const std::string& ParentID() const { return keypair_.ParentID; }
  std::string PublicKey() const;
  std::string DefaultCertID() const;
  std::string Certificate() const;
  std::string IsRestricted() const { return keypair_.LimitByUsers ? "Restricted" : "Open"; }
  templates::Value Users() const { return detailList(keypair_.Users); }
  templates::Value Groups() const { return detailList(keypair_.Groups); }
  std::string GetTeamDetails() const;
  const std::string& ExpiryType() const { return keypair_.ExpiryType; }
  std::string ExpireOn() const;
  bool HSMPartitionDetailsPresent() const { return keypair_.HSMPartitionDetail.has_value(); }
  std::string HSMPartitionID() const { return hsmPartitionID(keypair_.HSMPartitionDetail); }
  std::string HSMPartititonName() const { return hsmPartitionName(keypair_.HSMPartitionDetail); }
  std::string HSMSecurityLevel() const { return hsmSecurityLevel(keypair_.HSMPartitionDetail); }
  std::string HSMProvider() const { return hsmProvider(keypair_.HSMPartitionDetail); }

  static const formatter::AccessorTable& Table();

 private:
  const api::types::Certificate* defaultCertificate() const;

  bool trunc_;
  const api::types::Keypair& keypair_;
};

// Renders the keypairs in `format` on `out`, under the keypair titles for a table format.
void FormatWrite(std::ostream& out, const std::string& format,
                 const formatter::ItemFeeder<api::types::Keypair>& keypairs);
inline void FormatWrite(std::ostream& out, const std::string& format,
                        const std::vector<api::types::Keypair>& keypairs) {
  FormatWrite(out, format, formatter::FeedAll(keypairs));
}

}  // namespace keyvera::cli::command::keypair
