/*
 * Declares the profile command group together with the row type and formats its commands print
 * with. The list and describe commands each fetch profiles and call writeProfiles with their own
 * format string, whose placeholders name getters registered in certificateProfileContext::Table.
 */
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/types.hpp"
#include "cli/command/formatter/row.hpp"
#include "cli/context.hpp"
#include "cmdline/command.hpp"

// The `profile` group under `certificate`: the certificate profiles of the account.
namespace keyvera::cli::command::certificate::profile {

std::unique_ptr<cmdline::Command> NewCertificateProfileCommand(Context& ctx);

// These two are called by NewCertificateProfileCommand, which makes them part of the group.
std::unique_ptr<cmdline::Command> newListCommand(Context& ctx);
std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx);

inline constexpr std::string_view kProfileListFormat =
    "table "
    "{{.GetID}}\t{{.GetName}}\t{{.GetProfile}}\t{{.GetCategory}}\t{{.GetStatus}}\t{{."
    "GetAutoRenewal}}";

// GetCustomFields follows the unit with no separator because its text brings its own leading line
// feed or is empty. The other breaks are a backslash and an n, not line feeds.
inline constexpr std::string_view kProfileDescribeFormat =
    "Profile ID: {{.GetID}}\\nCertificate profile alias: {{.GetName}}\\nProfile type: "
    "{{.GetProfile}}\\nAuto-renew: {{.GetAutoRenewal}}\\nCategory: {{.GetCategory}}\\nStatus: "
    "{{.GetStatus}}\\nValidity duration: {{.GetValidityDuration}}\\nValidity unit: "
    "{{.GetValidityUnit}}{{.GetCustomFields}}";

formatter::SubHeaderContext certificateProfileHeaders();

// One certificate profile.
class certificateProfileContext : public formatter::RowContext<certificateProfileContext> {
 public:
  // Taken by value and moved into place, so unlike a certificate row this one doesn't depend on
  // the caller's object staying alive.
  certificateProfileContext(bool trunc, api::types::CertificateProfile profile)
      : trunc_(trunc), profile_(std::move(profile)) {}

  std::string GetID() const { return profile_.ID; }
  std::string GetName() const { return profile_.Name; }
  std::string GetProfile() const;
  std::string GetCategory() const;
  std::string GetStatus() const { return profile_.Status; }
  std::string GetAutoRenewal() const;
  std::string GetValidityDuration() const;
  std::string GetValidityUnit() const;
  std::string GetCustomFields() const;

  static const formatter::AccessorTable& Table();

 private:
  // The value of the first body attribute of the CA profile under `key`, in its default text form.
  std::string bodyValue(std::string_view key) const;

  bool trunc_;
  api::types::CertificateProfile profile_;
};

void writeProfiles(std::ostream& out, std::string_view format,
                   const std::vector<api::types::CertificateProfile>& profiles);

}  // namespace keyvera::cli::command::certificate::profile
