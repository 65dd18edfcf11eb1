#pragma once

#include "base/ossl.hpp"

// The crypto helpers name the shared OpenSSL handles as crypto::ossl.
namespace keyvera::pkg::crypto {
namespace ossl = base::ossl;
}  // namespace keyvera::pkg::crypto
