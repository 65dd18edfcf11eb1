// Feeds arbitrary bytes to the properties reader as the text of a properties file. Every input
// must load or fail with base::Error, quickly and in bounded memory, whatever its references do.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "pkg/credentials/properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  try {
    const auto properties = keyvera::pkg::credentials::Properties::Load(
        std::string_view(reinterpret_cast<const char*>(bytes), size));
    for (const auto& key : properties.Keys()) {
      // Every key that was read has an expanded value.
      if (!properties.Get(key)) {
        __builtin_trap();
      }
    }
  } catch (const keyvera::base::Error&) {
  }
  return 0;
}
