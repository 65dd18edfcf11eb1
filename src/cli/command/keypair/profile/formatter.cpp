/*
 * Turns keypair profiles into text by joining a format string with named accessors. A caller picks
 * the format through keypairProfileFormat and passes it to keypairProfileFormatter, which wraps
 * each profile in a KeypairProfileCtx row for the general formatter. A placeholder such as
 * {{.KeyAlg}} is tied to its accessor by name, so the formats, the titles and the accessor table
 * have to be changed together.
 */
#include "cli/command/keypair/profile/formatter.hpp"

#include <string>

#include "cli/command/formatter/formatter.hpp"
#include "cli/command/keypair/formatter.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"

namespace keyvera::cli::command::keypair::profile {

namespace types = api::types;

std::string keypairProfileFormat(std::string_view source) {
  if (source == "raw") {
    return std::string(kProfileRawFormat);
  }
  if (source == "table") {
    return std::string(kProfileTableFormat);
  }
  // The comparisons above are exact, so "Table" with a capital ends up here and is taken as a
  // format of its own.
  return std::string(source);
}

// The keys are the placeholder names used in kProfileTableFormat and the values are the column
// titles. A column added to that format needs an entry here too.
formatter::SubHeaderContext keypairProfileHeaders() {
  return {{"ID", "ID"},
          {"Name", "PROFILE NAME"},
          {"ProfileStatus", "PROFILE STATUS"},
          {"KeyAlg", "KEY ALGORITHM"},
          {"KeySizeCurve", "KEY SIZE/CURVE"},
          {"KeyStorage", "KEYPAIR STORAGE"},
          {"KeyCategory", "KEYPAIR CATEGORY"},
          {"ProfileType", "PROFILE TYPE"},
          {"ProfileScope", "PROFILE SCOPE"}};
}

// The curve name wins when there is one. With an empty KeyCurve the size is shown as a decimal
// number, so a KeySize of 2048 gives "2048".
std::string KeypairProfileCtx::KeySizeCurve() const {
  return profile_.KeyCurve.empty() ? std::to_string(profile_.KeySize) : profile_.KeyCurve;
}

std::string KeypairProfileCtx::ExpireOn() const {
  return profile_.ExpireOn ? sigilutil::FormatLocalMinute(*profile_.ExpireOn) : "-";
}

// Gives empty text when the profile has no partition, because a custom format may ask for the ID
// without testing HSMPartitionDetailsPresent first.
std::string KeypairProfileCtx::HSMPartitionID() const {
  return profile_.HSMPartitionDetail ? profile_.HSMPartitionDetail->ID : "";
}

std::string KeypairProfileCtx::HSMPartititonName() const {
  return profile_.HSMPartitionDetail ? profile_.HSMPartitionDetail->DisplayName : "";
}

std::string KeypairProfileCtx::HSMSecurityLevel() const {
  return profile_.HSMPartitionDetail ? profile_.HSMPartitionDetail->SecurityLevel : "";
}

std::string KeypairProfileCtx::HSMProvider() const {
  // The partition is tested first because the provider is reached through it; the short circuit
  // keeps an absent partition from being dereferenced.
  if (!profile_.HSMPartitionDetail || !profile_.HSMPartitionDetail->HSMProvider) {
    return "";
  }
  return profile_.HSMPartitionDetail->HSMProvider->Name;
}

const formatter::AccessorTable& KeypairProfileCtx::Table() {
  using P = KeypairProfileCtx;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The quoted names are the ones that formats use, so renaming one breaks the placeholders
  // that mention it.
  static const formatter::AccessorTable table(
      "*profile.KeypairProfileCtx",
      {
          formatter::MakeAccessor("ID", &P::ID),
          formatter::MakeAccessor("Name", &P::Name),
          formatter::MakeAccessor("ProfileStatus", &P::ProfileStatus),
          formatter::MakeAccessor("KeyAlg", &P::KeyAlg),
          formatter::MakeAccessor("KeySizeCurve", &P::KeySizeCurve),
          formatter::MakeAccessor("KeyStorage", &P::KeyStorage),
          formatter::MakeAccessor("KeyStatus", &P::KeyStatus),
          formatter::MakeAccessor("KeyCategory", &P::KeyCategory),
          formatter::MakeAccessor("ProfileType", &P::ProfileType),
          formatter::MakeAccessor("ProfileScope", &P::ProfileScope),
          formatter::MakeAccessor("ExpiryType", &P::ExpiryType),
          formatter::MakeAccessor("ExpireOn", &P::ExpireOn),
          formatter::MakeAccessor("ApplyExpiryToDependents", &P::ApplyExpiryToDependents),
          formatter::MakeAccessor("HSMPartitionDetailsPresent", &P::HSMPartitionDetailsPresent),
          formatter::MakeAccessor("HSMPartitionID", &P::HSMPartitionID),
          formatter::MakeAccessor("HSMPartititonName", &P::HSMPartititonName),
          formatter::MakeAccessor("HSMSecurityLevel", &P::HSMSecurityLevel),
          formatter::MakeAccessor("HSMProvider", &P::HSMProvider),
          formatter::MarshalJSONAccessor<P>(),
      });
  return table;
}

void keypairProfileFormatter(std::ostream& out, const std::string& format,
                             const std::vector<types::KeypairProfile>& profiles) {
  formatter::Context ctx;
  ctx.Output = &out;
  ctx.Format = format;
  const formatter::HeaderContext header(keypairProfileHeaders());
  ctx.Write(header, [&](const formatter::Callback& callback) {
    for (const types::KeypairProfile& profile : profiles) {
      // The row takes its profile by value, so it works on a copy and the caller's vector stays
      // unchanged.
      callback(KeypairProfileCtx(ctx.Trunc, profile));
    }
  });
}

}  // namespace keyvera::cli::command::keypair::profile
