/*
 * Defines the templates and row types that present GPG keypairs. The templates name fields such as
 * ID or KeyAlg, and the getters of the same names compute what is shown. gpgGetters holds the
 * getters that work on both the listed and the detailed record, while keypairContext and
 * gpgDetailContext choose the record type and supply a Table. The write functions pair a template
 * with rows and pass them to the formatter.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/formatter.hpp"
#include "cli/command/formatter/row.hpp"
#include "templates/value.hpp"

// The GPG keypair rows that the commands of the `gpg` group show.
namespace keyvera::cli::command::gpg {

// The word "table" at the front is part of the format, and tabs separate the cells. The cells
// stand in the same order as the entries of gpgHeaders.
inline constexpr std::string_view kGPGListFormat =
    "table "
    "{{.ID}}\t{{.Alias}}\t{{.GpgType}}\t{{.KeyAlg}}\t{{.KeyStatus}}\t{{.KeyType}}\t{{.KeyStorage}}"
    "\t{{.KeyGrip}}\t{{.Fingerprint}}";

inline constexpr std::string_view kGPGIDFormat = "{{.ID}}";

// \n and \t are the two-character escapes the formatter turns into a line end and a tab.
inline constexpr std::string_view kGPGDescribeFormat =
    "GPG keypair ID: {{.ID}}\n"
    "GPG keypair alias: {{.Alias}}\n"
    "GPG type: {{.GpgType}}\n"
    "Fingerprint: {{.Fingerprint}}\n"
    "Key algorithm: {{.KeyAlg}}\n"
    "Keypair status: {{.KeyStatus}}\n"
    "Keypair category: {{.KeyType}}\n"
    "Key storage: {{.KeyStorage}}\n"
    "Expiry Type: {{.ExpiryType}}\n"
    "Expire On: {{.ExpireOn}}\n"
    "GPG Public key: \\n\\t{{.PublicKey}}\n"
    "Users: {{if .Users }}{{range $user := .Users}}\\n\\t{{$user.ID}}\\t{{$user.Name}}{{end}}"
    "{{else}}[]{{end}}\n"
    "Groups: {{if .Groups }}{{range $group := .Groups}}\\n\\t{{$group.ID}}\\t{{$group.Name}}"
    "{{end}}{{else}}[]{{end}}\n"
    "Restricted to team: {{.GetTeamDetails}}\n"
    "GPG master key ID: {{.GetMasterKeyID}}\n"
    "Can sign: {{.CanSign}}\n"
    "Keygrip: {{.KeyGrip}}\n"
    "UserIDs: {{.UserIDs}}\n"
    "\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Partition ID: {{.HSMPartitionID}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Partition Name: {{.HSMPartititonName}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Provider: {{.HSMProvider}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Security Level: {{.HSMSecurityLevel}}{{end}}";

formatter::SubHeaderContext gpgHeaders();

// The getters both row contexts share, over either record.
template <class Self, class Record>
class gpgGetters : public formatter::RowContext<Self> {
 public:
  // The keypair is read, not copied: it must outlive the row.
  gpgGetters(bool trunc, const Record& keypair) : trunc_(trunc), keypair_(keypair) {}

  const std::string& ID() const { return keypair_.ID; }
  const std::string& Alias() const { return keypair_.Alias; }
  // The type is derived, not stored: a keypair without a parent key ID counts as a master key.
  std::string GpgType() const { return keypair_.ParentGpgKeyID.empty() ? "Master key" : "Subkey"; }
  // Exact names only: a lower-case "ecdsa" shows its key size.
  std::string KeyAlg() const {
    // Curve keys show their curve and all others their size: "ECDSA" on P-256 gives "ECDSA -
    // P-256", and "RSA" with 3072 bits gives "RSA - 3072".
    const std::string& alg = keypair_.KeyAlg;
    if (alg == "EC" || alg == "ECDSA" || alg == "EdDSA") {
      return alg + " - " + keypair_.Curve;
    }
    return alg + " - " + std::to_string(keypair_.KeySize);
  }
  const std::string& KeyStatus() const { return keypair_.Status; }
  const std::string& KeyType() const { return keypair_.KeyType; }
  // The three spaces become part of the value in both the list and the describe output, so "DISK"
  // is seven characters wide.
  std::string KeyStorage() const { return keypair_.KeyStorage + "   "; }
  const std::string& KeyGrip() const { return keypair_.KeyGrip; }
  const std::string& Fingerprint() const { return keypair_.Fingerprint; }
  std::int64_t KeySize() const { return keypair_.KeySize; }
  const std::string& Curve() const { return keypair_.Curve; }
  std::string KeySizeOrCurve() const {
    if (keypair_.KeyAlg == "EC" || keypair_.KeyAlg == "ECDSA") {
      return keypair_.Curve;
    }
    return std::to_string(keypair_.KeySize);
  }
  const std::string& ParentID() const { return keypair_.ParentID; }
  // Returned as a template value because the describe format tests the list for emptiness and then
  // ranges over it.
  templates::Value Users() const;
  templates::Value Groups() const;
  std::string GetTeamDetails() const {
    if (keypair_.Team.ID.empty()) {
      return "-";
    }
    // Starts with a line end so that the team stands on an indented line below its label: ID "t1"
    // and name "Ops" give a line end, a tab, "t1", a tab and "Ops".
    return "\n\t" + keypair_.Team.ID + "\t" + keypair_.Team.Name;
  }
  const std::string& GetMasterKeyID() const { return keypair_.ParentGpgKeyID; }

 protected:
  bool trunc_;
  const Record& keypair_;
};

// One GPG keypair of a listing (or only its ID, for the ID-only format).
class keypairContext : public gpgGetters<keypairContext, api::types::GPGKeypair> {
 public:
  using gpgGetters::gpgGetters;
  static const formatter::AccessorTable& Table();
};

// One GPG keypair described.
class gpgDetailContext : public gpgGetters<gpgDetailContext, api::types::GPGKeypairDetail> {
 public:
  using gpgGetters::gpgGetters;

  const std::string& ExpiryType() const { return keypair_.ExpiryType; }
  std::string ExpireOn() const;
  const std::string& PublicKey() const { return keypair_.GPGPublicKey; }
  std::string CanSign() const { return keypair_.CanSign ? "Yes" : "No"; }
  std::string UserIDs() const;
  // Guards the HSM lines of the describe format. Without partition details their text is left out,
  // but the line ends between them remain, because they stand outside the conditions.
  bool HSMPartitionDetailsPresent() const { return keypair_.HSMPartitionDetail.has_value(); }
  std::string HSMPartitionID() const;
  std::string HSMPartititonName() const;
  std::string HSMSecurityLevel() const;
  std::string HSMProvider() const;

  static const formatter::AccessorTable& Table();
};

void writeKeypairs(std::ostream& out, std::string_view format,
                   const formatter::ItemFeeder<api::types::GPGKeypair>& keypairs);
// Adapts a vector to the feeder form, so that both overloads print through the same path.
inline void writeKeypairs(std::ostream& out, std::string_view format,
                          const std::vector<api::types::GPGKeypair>& keypairs) {
  writeKeypairs(out, format, formatter::FeedAll(keypairs));
}
void writeDetail(std::ostream& out, const api::types::GPGKeypairDetail& keypair);
// The ID alone on one line.
void writeID(std::ostream& out, const std::string& id);

}  // namespace keyvera::cli::command::gpg
