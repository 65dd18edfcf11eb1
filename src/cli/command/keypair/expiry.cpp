/*
 * Checks the expiry options of a keypair and copies them into the generation request. Type and
 * date are validated together before either is stored, so a rejected combination leaves the
 * request unchanged.
 */
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"

namespace keyvera::cli::command::keypair {

namespace {

namespace types = api::types;

// The match ignores case, so "no_expiry" is accepted.
bool isExpiryType(const std::string& expiryType) {
  for (const char* known : kExpiryTypes) {
    if (base::equalFold(expiryType, known)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void validateExpiryOptions(const std::string& expiryType, const std::string& expireOn) {
  if (!expiryType.empty() && !isExpiryType(expiryType)) {
    throw base::Error(
        "expiry type can only be one of - NO_EXPIRY | ON_CERTIFICATE_EXPIRY | ON_SPECIFIC_DATE");
  }
  // A date given without a type is rejected too, because an empty type is not `ON_SPECIFIC_DATE`.
  if (!base::equalFold(expiryType, "ON_SPECIFIC_DATE") && !expireOn.empty()) {
    throw base::Error("expire on should only be provided for keys that expire on a specific date");
  }
}

void validateAndSetExpiryType(const std::string& keyType, const std::string& expiryType,
                              const std::string& expireOn, const base::Clock& now,
                              types::GenerateKeypairRequest& request) {
  // For a TEST keypair a date fails as well: with the type empty, the check below rejects it.
  if (keyType == "TEST" && !expiryType.empty()) {
    throw base::Error("TEST keypairs cannot have an expiry type");
  }
  validateExpiryOptions(expiryType, expireOn);
  // Validation ignores case, so the type is brought to upper case here: "no_expiry" is stored as
  // "NO_EXPIRY". An empty type stays empty.
  request.ExpiryType = base::toUpper(expiryType);
  if (!expireOn.empty()) {
    request.ExpireOn = sigilutil::ParseExpireOn(expireOn, now);
  }
}

}  // namespace keyvera::cli::command::keypair
