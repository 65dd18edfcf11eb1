#include "cli/command/windows/ksp/register/provider.hpp"

#include "base/sprintf.hpp"
#include "constants/constants.hpp"

namespace keyvera::cli::command::windows::ksp::registration {

namespace cng = platform::cng;

namespace {

constexpr const char* kImageName = "qvksp.dll";
constexpr const char* kFunction = "KEY_STORAGE";
constexpr const char* kDefaultContext = "";  // no context name: the default context

// A negative status is a failure; it is shown as its 32 bits.
void check(std::ostream& out, const char* function, NtStatus status) {
  if (status < 0) {
    out << base::sprintf("%s failed with error code 0x%08x\n", function,
                         static_cast<std::uint32_t>(status));
  }
}

cng::ProviderRegistration registration() {
  cng::ProviderRegistration record;
  record.image = kImageName;
  cng::ProviderInterface keyStorage;
  keyStorage.id = cng::kKeyStorageInterface;
  keyStorage.flags = cng::kLocalTable;
  keyStorage.functions = {kFunction};
  record.interfaces = {keyStorage};
  return record;
}

}  // namespace

void EnumProviders(const Functions& cng, std::ostream& out) {
  std::vector<std::string> names;
  NtStatus status = cng.EnumRegisteredProviders(names);
  if (status < 0) {
    check(out, "BCryptEnumRegisteredProviders", status);
    return;
  }
  for (const std::string& name : names) {
    out << name << "\n";
  }
}

void RegisterProvider(const Functions& cng, std::ostream& out) {
  const std::string service(constants::kKeyStorageProviderName);
  const std::string legacy(constants::kLegacyKeyStorageProviderName);
  const cng::ProviderRegistration record = registration();
  check(out, "BCryptRegisterProvider", cng.RegisterProvider(legacy, record));
  check(out, "BCryptRegisterProvider", cng.RegisterProvider(service, record));
  check(out, "BCryptAddContextFunction",
        cng.AddContextFunction(cng::kLocalTable, kDefaultContext, cng::kKeyStorageInterface,
                               kFunction, cng::kPositionBottom));
  for (const std::string& name : {service, legacy}) {
    check(
        out, "BCryptAddContextFunctionProvider",
        cng.AddContextFunctionProvider(cng::kLocalTable, kDefaultContext, cng::kKeyStorageInterface,
                                       kFunction, name, cng::kPositionBottom));
  }
}

void UnRegisterProvider(const Functions& cng, std::ostream& out) {
  const std::string service(constants::kKeyStorageProviderName);
  const std::string legacy(constants::kLegacyKeyStorageProviderName);
  for (const std::string& name : {legacy, service}) {
    check(out, "BCryptRemoveContextFunctionProvider",
          cng.RemoveContextFunctionProvider(cng::kLocalTable, kDefaultContext,
                                            cng::kKeyStorageInterface, kFunction, name));
  }
  for (const std::string& name : {legacy, service}) {
    check(out, "BCryptUnregisterProvider", cng.UnregisterProvider(name));
  }
}

}  // namespace keyvera::cli::command::windows::ksp::registration
