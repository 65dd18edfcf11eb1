#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "api/types/codec.hpp"

// Records of FOSSA's REST API.
namespace keyvera::client::fossa::types {

struct CliOrganization {
  std::int64_t OrganizationID = 0;
  friend bool operator==(const CliOrganization&, const CliOrganization&) = default;
};

}  // namespace keyvera::client::fossa::types

namespace keyvera::api::types {
template <>
struct Schema<client::fossa::types::CliOrganization> {
  static constexpr std::string_view name = "CliOrganization";
  static constexpr auto fields = std::make_tuple(
      always("organizationId", &client::fossa::types::CliOrganization::OrganizationID));
};
}  // namespace keyvera::api::types
