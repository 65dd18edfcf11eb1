/*
 * Declares the fixed formats, the titles and the row type through which keypair profiles are
 * printed. A row owns a copy of one profile and exposes its values as methods without arguments;
 * Table() binds those methods to the names that the format strings mention. Listing uses the table
 * format and describing uses the raw one, and both go through keypairProfileFormatter.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/row.hpp"

// The keypair profile rows that `keypair profiles ls` and `describe` show.
namespace keyvera::cli::command::keypair::profile {

// Columns appear in the order written here, separated by tabs. The last placeholder of the second
// literal is split across two literals, which the language joins into {{.KeyCategory}}.
inline constexpr std::string_view kProfileTableFormat =
    "table "
    "{{.ID}}\t{{.Name}}\t{{.ProfileStatus}}\t{{.KeyAlg}}\t{{.KeySizeCurve}}\t{{.KeyStorage}}\t{{."
    "KeyCategory}}\t{{.ProfileType}}\t{{.ProfileScope}}";

// The newline after each HSM line stands outside its {{if}}, so a profile without a partition
// gives four empty lines in their place.
inline constexpr std::string_view kProfileRawFormat =
    "\n"
    "Keypair Profile:\n"
    "ID : {{.ID}}\n"
    "Name : {{.Name}}\n"
    "Profile Status : {{.ProfileStatus}}\n"
    "Key Algorithm : {{.KeyAlg}}\n"
    "Key Size/Curve : {{.KeySizeCurve}}\n"
    "Key Storage : {{.KeyStorage}}\n"
    "Key Status : {{.KeyStatus}}\n"
    "Key Category : {{.KeyCategory}}\n"
    "Expiry Type: {{.ExpiryType}}\n"
    "Expire On: {{.ExpireOn}}\n"
    "Apply Expiry To Dependents: {{.ApplyExpiryToDependents}}\n"
    "Profile Type : {{.ProfileType}}\n"
    "Profile Scope : {{.ProfileScope}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Partition ID : {{.HSMPartitionID}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Partition Name : {{.HSMPartititonName}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Provider: {{.HSMProvider}}{{end}}\n"
    "{{if .HSMPartitionDetailsPresent}}HSM Security Level : {{.HSMSecurityLevel}}{{end}}\n";

// "raw" and "table" name the fixed formats; any other text is a format of its own.
std::string keypairProfileFormat(std::string_view source);

// Covers the nine columns of the table format. The raw format carries its labels in its own text.
formatter::SubHeaderContext keypairProfileHeaders();

// One keypair profile.
class KeypairProfileCtx : public formatter::RowContext<KeypairProfileCtx> {
 public:
  // Takes the profile by value and moves it into the member, so a caller passing a temporary
  // avoids a second copy.
  KeypairProfileCtx(bool trunc, api::types::KeypairProfile profile)
      : trunc_(trunc), profile_(std::move(profile)) {}

  std::string ID() const { return profile_.ID; }
  std::string Name() const { return profile_.Name; }
  std::string ProfileStatus() const { return profile_.ProfileStatus; }
  std::string KeyAlg() const { return profile_.KeyAlgorithm; }
  std::string KeySizeCurve() const;
  std::string KeyStorage() const { return profile_.KeyStorage; }
  std::string KeyStatus() const { return profile_.KeyStatus; }
  std::string KeyCategory() const { return profile_.KeyCategory; }
  std::string ProfileType() const { return profile_.ProfileType; }
  std::string ProfileScope() const { return profile_.ProfileScope; }
  std::string ExpiryType() const { return profile_.ExpiryType; }
  // Gives "-" when the profile has no expiry date, otherwise the date as local time to the minute.
  std::string ExpireOn() const;
  bool ApplyExpiryToDependents() const { return profile_.ApplyExpiryToDependents; }
  // The condition of the HSM lines in the raw format. It tells whether a partition is present, not
  // whether that partition has a provider; HSMProvider() checks that itself.
  bool HSMPartitionDetailsPresent() const { return profile_.HSMPartitionDetail.has_value(); }
  std::string HSMPartitionID() const;
  // The spelling must match the placeholder in kProfileRawFormat and the name in Table(); changing
  // one of the three alone breaks the link.
  std::string HSMPartititonName() const;
  std::string HSMSecurityLevel() const;
  std::string HSMProvider() const;

  static const formatter::AccessorTable& Table();

 private:
  bool trunc_;
  api::types::KeypairProfile profile_;
};

// Renders the profiles in `format` on `out`, under the profile titles for a table format.
void keypairProfileFormatter(std::ostream& out, const std::string& format,
                             const std::vector<api::types::KeypairProfile>& profiles);

}  // namespace keyvera::cli::command::keypair::profile
