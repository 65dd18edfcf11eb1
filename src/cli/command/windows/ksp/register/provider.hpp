#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cng/config.hpp"

// The provider registration routines of the `ksp` commands over the provider configuration.
// (The folder is named for what it does; `register` itself is a C++ keyword.)
namespace keyvera::cli::command::windows::ksp::registration {

using platform::cng::NtStatus;

// The configuration calls the routines make; tests replace some to see failures.
struct Functions {
  std::function<NtStatus(std::vector<std::string>&)> EnumRegisteredProviders =
      platform::cng::EnumRegisteredProviders;
  std::function<NtStatus(const std::string&, const platform::cng::ProviderRegistration&)>
      RegisterProvider = platform::cng::RegisterProvider;
  std::function<NtStatus(std::uint32_t, const std::string&, std::uint32_t, const std::string&,
                         std::uint32_t)>
      AddContextFunction = platform::cng::AddContextFunction;
  std::function<NtStatus(std::uint32_t, const std::string&, std::uint32_t, const std::string&,
                         const std::string&, std::uint32_t)>
      AddContextFunctionProvider = platform::cng::AddContextFunctionProvider;
  std::function<NtStatus(std::uint32_t, const std::string&, std::uint32_t, const std::string&,
                         const std::string&)>
      RemoveContextFunctionProvider = platform::cng::RemoveContextFunctionProvider;
  std::function<NtStatus(const std::string&)> UnregisterProvider =
      platform::cng::UnregisterProvider;
};

// Each prints its failures on `out` and goes on; none fails.
void EnumProviders(const Functions& cng, std::ostream& out);
void RegisterProvider(const Functions& cng, std::ostream& out);
void UnRegisterProvider(const Functions& cng, std::ostream& out);

}  // namespace keyvera::cli::command::windows::ksp::registration
