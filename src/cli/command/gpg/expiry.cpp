/*
 * Checks the expiry options of a GPG keypair and turns them into request members, throwing at the
 * first rule they break. Both options may be left empty, which gives an empty type and no date.
 */
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"

namespace keyvera::cli::command::gpg {

GPGExpiry validateAndSetExpiryTypeForGPG(const std::optional<std::string>& keyType,
                                         const std::string& expiryType, const std::string& expireOn,
                                         const base::Clock& now) {
  if (keyType && *keyType == "TEST" && !expiryType.empty()) {
    throw base::Error("TEST keypairs cannot have an expiry type");
  }
  // GPG keypairs have no certificate to expire with.
  const bool specificDate = base::equalFold(expiryType, "ON_SPECIFIC_DATE");
  if (!expiryType.empty() && !specificDate && !base::equalFold(expiryType, "NO_EXPIRY")) {
    throw base::Error("expiry type can only be one of - NO_EXPIRY | ON_SPECIFIC_DATE");
  }
  // This also keeps dates away from TEST keys: their type has to be empty to get this far, so a
  // date given alone fails here.
  if (!expireOn.empty() && !specificDate) {
    throw base::Error("expire on should only be provided for keys that expire on a specific date");
  }
  if (specificDate && expireOn.empty()) {
    throw base::Error("expire on should be provided for keys that expire on a specific date");
  }
  GPGExpiry expiry;
  // Types match in any case but are returned in capitals, so "no_expiry" becomes "NO_EXPIRY".
  expiry.ExpiryType = base::toUpper(expiryType);
  if (!expireOn.empty()) {
    expiry.ExpireOn = sigilutil::ParseExpireOn(expireOn, now);
  }
  return expiry;
}

}  // namespace keyvera::cli::command::gpg
