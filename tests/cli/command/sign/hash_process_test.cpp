// `sign sign-hash` and `sign verify-hash` as processes against the fake service, whose signatures
// openssl checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command/sign/sign_fixture.hpp"

namespace keyvera::tests::sign {
namespace {}  // namespace
}  // namespace keyvera::tests::sign
