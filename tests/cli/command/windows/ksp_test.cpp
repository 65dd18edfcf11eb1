// The ksp commands over the provider configuration under a temporary platform root, and with
// configuration calls that fail.
#include <gtest/gtest.h>

#include "cli/command/windows/ksp/ksp.hpp"
#include "fixture.hpp"
#include "platform/cng/config.hpp"

namespace keyvera::windowstest {
namespace {

namespace cng = platform::cng;
namespace registration = cli::command::windows::ksp::registration;

// Appears as 0xc0000022 in the output expected below.
constexpr cng::NtStatus kDenied = cng::kStatusAccessDenied;

// Adds a second way to run the commands: run() goes through the windows command with its usual
// configuration calls, while ksp() lets a test replace single calls.
class KspTest : public WindowsFixture {
 protected:
  // The line starts with "ksp" and not "windows" because the ksp group itself is the root command
  // here.
  testsupport::CommandRun ksp(const registration::Functions& calls,
                              const std::vector<std::string>& args) {
    std::vector<std::string> line = {"ksp"};
    line.insert(line.end(), args.begin(), args.end());
    return testsupport::runUnderRoot(io_, cli::command::windows::ksp::NewKspCommand(io_.ctx, calls),
                                     line);
  }

  // A failed enumeration is reported as a test failure here, so an empty result means that no
  // provider is registered.
  static std::vector<std::string> registered() {
    std::vector<std::string> names;
    EXPECT_EQ(cng::EnumRegisteredProviders(names), cng::kStatusSuccess);
    return names;
  }

  // Drops the status, so an empty result could also come from a failed call. A test that has to
  // tell the two apart calls the enumeration directly, as RegisterListRemove does after "rm".
  static std::vector<std::string> contextProviders() {
    std::vector<std::string> providers;
    cng::EnumContextFunctionProviders(cng::kLocalTable, "", cng::kKeyStorageInterface,
                                      "KEY_STORAGE", providers);
    return providers;
  }
};

// Both "windows" and "windows ksp" without a verb succeed, leave standard output empty and put the
// usage on standard error. The last check shows that "ls" takes no arguments.
TEST_F(KspTest, GroupsShowTheirHelpOnStandardError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"ksp"}}) {
    auto result = run(args);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage:"), std::string::npos) << result.err;
  }
  EXPECT_EQ(run({"ksp", "ls", "extra"}).ok, false);
}

// register, then list under both names, then remove: the providers go, the function stays.
TEST_F(KspTest, RegisterListRemove) {
  auto result = run({"ksp", "register"});
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.out, "");
  // Order matters in both comparisons: the registered names have Quillmark first, the providers of
  // the context function have Keyvera first.
  EXPECT_EQ(registered(),
            (std::vector<std::string>{"Corvane Quillmark KSP", "Corvane Keyvera KSP"}));
  EXPECT_EQ(contextProviders(),
            (std::vector<std::string>{"Corvane Keyvera KSP", "Corvane Quillmark KSP"}));
  // Both names lead to the same image.
  for (const std::string& name : registered()) {
    std::string image;
    EXPECT_EQ(cng::LookupProviderImage(name, cng::kKeyStorageInterface, image),
              cng::kStatusSuccess);
    EXPECT_EQ(image, "qvksp.dll");
  }
  // Registering again changes nothing.
  EXPECT_EQ(run({"ksp", "register"}).out, "");
  // The second run printed no failure for names that already exist, and it added no duplicates.
  EXPECT_EQ(registered().size(), 2u);

  // The blank line belongs to the heading; the names follow in the order registered() returns
  // them.
  const std::string listing =
      "Listing all Key Storage Providers:\n\nCorvane Quillmark KSP\nCorvane Keyvera KSP\n";
  EXPECT_EQ(run({"ksp", "list"}).out, listing);
  EXPECT_EQ(run({"ksp", "ls"}).out, listing);

  result = run({"ksp", "rm"});
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(registered().empty());
  // Called directly because the status is the point: success with an empty list shows that the
  // function is still there without providers, which contextProviders() could not show.
  std::vector<std::string> providers;
  EXPECT_EQ(cng::EnumContextFunctionProviders(cng::kLocalTable, "", cng::kKeyStorageInterface,
                                              "KEY_STORAGE", providers),
            cng::kStatusSuccess);
  EXPECT_TRUE(providers.empty());
  EXPECT_EQ(run({"ksp", "list"}).out, "Listing all Key Storage Providers:\n\n");

  // Nothing left to remove: four failures, still success.
  result = run({"ksp", "remove"});
  // The result stays ok because failed calls are only printed. Two names, each taken out of the
  // context function and then unregistered, give 2 + 2 = 4 lines.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.out,
            "BCryptRemoveContextFunctionProvider failed with error code 0xc0000225\n"
            "BCryptRemoveContextFunctionProvider failed with error code 0xc0000225\n"
            "BCryptUnregisterProvider failed with error code 0xc0000225\n"
            "BCryptUnregisterProvider failed with error code 0xc0000225\n");
}

// Captures what "register" passes to RegisterProvider. Only that call is replaced, so no provider
// gets registered, while the other members of Functions keep their defaults and still act on the
// temporary configuration.
TEST_F(KspTest, RegistrationRecord) {
  std::vector<std::pair<std::string, cng::ProviderRegistration>> seen;
  registration::Functions calls;
  calls.RegisterProvider = [&](const std::string& name, const cng::ProviderRegistration& record) {
    seen.emplace_back(name, record);
    return cng::kStatusSuccess;
  };
  ASSERT_TRUE(ksp(calls, {"register"}).ok);
  // An assertion that stops the test, since the lines below index both elements.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "Corvane Quillmark KSP");
  EXPECT_EQ(seen[1].first, "Corvane Keyvera KSP");
  for (const auto& [name, record] : seen) {
    EXPECT_EQ(record.image, "qvksp.dll");
    ASSERT_EQ(record.interfaces.size(), 1u);
    // Plain numbers pin the values that reach the call, whatever constants the command builds them
    // from.
    EXPECT_EQ(record.interfaces[0].id, 0x00010001u);
    EXPECT_EQ(record.interfaces[0].flags, 1u);
    EXPECT_EQ(record.interfaces[0].functions, std::vector<std::string>{"KEY_STORAGE"});
  }
}

// With each of these calls denied, the output lists every step in the order it was tried, which
// shows that a failure neither stops the later steps nor makes the command fail.
TEST_F(KspTest, FailuresArePrintedAndEveryStepRuns) {
  registration::Functions failing;
  failing.EnumRegisteredProviders = [](std::vector<std::string>&) { return kDenied; };
  failing.RegisterProvider = [](const std::string&, const cng::ProviderRegistration&) {
    return kDenied;
  };
  failing.AddContextFunction = [](std::uint32_t, const std::string&, std::uint32_t,
                                  const std::string&, std::uint32_t) { return kDenied; };
  failing.AddContextFunctionProvider = [](std::uint32_t, const std::string&, std::uint32_t,
                                          const std::string&, const std::string&,
                                          std::uint32_t) { return kDenied; };
  failing.RemoveContextFunctionProvider = [](std::uint32_t, const std::string&, std::uint32_t,
                                             const std::string&,
                                             const std::string&) { return kDenied; };
  failing.UnregisterProvider = [](const std::string&) { return kDenied; };
  struct Row {
    std::string verb;
    std::string out;
  };
  // "register" tries two registrations, one context function and two providers for it, so 2 + 1 +
  // 2 = 5 lines. "remove" has 2 + 2 = 4 and none for the function, which it leaves in place.
  // "list" prints its heading even when the enumeration fails.
  const std::vector<Row> rows = {
      {"register",
       "BCryptRegisterProvider failed with error code 0xc0000022\n"
       "BCryptRegisterProvider failed with error code 0xc0000022\n"
       "BCryptAddContextFunction failed with error code 0xc0000022\n"
       "BCryptAddContextFunctionProvider failed with error code 0xc0000022\n"
       "BCryptAddContextFunctionProvider failed with error code 0xc0000022\n"},
      {"remove",
       "BCryptRemoveContextFunctionProvider failed with error code 0xc0000022\n"
       "BCryptRemoveContextFunctionProvider failed with error code 0xc0000022\n"
       "BCryptUnregisterProvider failed with error code 0xc0000022\n"
       "BCryptUnregisterProvider failed with error code 0xc0000022\n"},
      {"list",
       "Listing all Key Storage Providers:\n\n"
       "BCryptEnumRegisteredProviders failed with error code 0xc0000022\n"},
  };
  for (const Row& row : rows) {
    // Names the verb in a failure message, since all rows share the same checks.
    SCOPED_TRACE(row.verb);
    auto result = ksp(failing, {row.verb});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.out, row.out);
  }
}

// The first registration fails; the second name is registered and both providers still join
// the context function.
TEST_F(KspTest, FirstRegistrationFails) {
  registration::Functions calls;
  bool first = true;
  calls.RegisterProvider = [&](const std::string& name, const cng::ProviderRegistration& record) {
    // std::exchange returns the old value and stores false: the first call sees true and fails,
    // the second sees false and goes on to the real registration.
    if (std::exchange(first, false)) {
      return cng::kStatusUnsuccessful;
    }
    return cng::RegisterProvider(name, record);
  };
  auto result = ksp(calls, {"register"});
  EXPECT_TRUE(result.ok);
  // A single line, so the second registration and all the context steps succeeded.
  EXPECT_EQ(result.out, "BCryptRegisterProvider failed with error code 0xc0000001\n");
  EXPECT_EQ(registered(), std::vector<std::string>{"Corvane Keyvera KSP"});
  // Quillmark is listed here although it is missing from registered(): joining the context
  // function does not depend on the registration having worked.
  EXPECT_EQ(contextProviders(),
            (std::vector<std::string>{"Corvane Keyvera KSP", "Corvane Quillmark KSP"}));
}

}  // namespace
}  // namespace keyvera::windowstest
