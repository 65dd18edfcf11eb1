#include "platform/cng/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/tempdir.hpp"

namespace keyvera::platform::cng {
namespace {

namespace fs = std::filesystem;

class CngTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KEYVERA_PLATFORM_ROOT", root_.c_str(), 1); }
  void TearDown() override { ::unsetenv("KEYVERA_PLATFORM_ROOT"); }
  testsupport::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(CngTest, RegisterLookUpAndRemove) {
  std::vector<std::string> names;
  EXPECT_EQ(EnumRegisteredProviders(names), kStatusSuccess);
  EXPECT_TRUE(names.empty());

  EXPECT_EQ(RegisterProvider("Corvane Quillmark KSP", {"qvksp.dll", {{}}}), kStatusSuccess);
  EXPECT_EQ(RegisterProvider("Corvane Keyvera KSP", {"qvksp.dll", {{}}}), kStatusSuccess);
  EXPECT_EQ(RegisterProvider("Corvane Quillmark KSP", {"/opt/other.so", {{}}}), kStatusSuccess);
  EXPECT_EQ(EnumRegisteredProviders(names), kStatusSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"Corvane Quillmark KSP", "Corvane Keyvera KSP"}));
  EXPECT_TRUE(fs::exists(root_ / "machine" / "cng" / "providers"));

  std::string image;
  EXPECT_EQ(LookupProviderImage("Corvane Quillmark KSP", kKeyStorageInterface, image),
            kStatusSuccess);
  EXPECT_EQ(image, "/opt/other.so");
  EXPECT_EQ(LookupProviderImage("Corvane Keyvera KSP", 0x00010002, image), kStatusNotFound);
  EXPECT_EQ(LookupProviderImage("corvane keyvera ksp", kKeyStorageInterface, image),
            kStatusNotFound);

  EXPECT_EQ(UnregisterProvider("Corvane Keyvera KSP"), kStatusSuccess);
  EXPECT_EQ(UnregisterProvider("Corvane Keyvera KSP"), kStatusNotFound);
  EXPECT_EQ(LookupProviderImage("Corvane Keyvera KSP", kKeyStorageInterface, image),
            kStatusNotFound);
  EXPECT_EQ(EnumRegisteredProviders(names), kStatusSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"Corvane Quillmark KSP"}));

  // Texts that would break the configuration's lines are refused.
  EXPECT_EQ(RegisterProvider("a\tb", {"x.so", {{}}}), kStatusInvalidParameter);
  EXPECT_EQ(RegisterProvider("ok", {"x\n.so", {{}}}), kStatusInvalidParameter);
  EXPECT_EQ(RegisterProvider("", {"x.so", {{}}}), kStatusInvalidParameter);
  EXPECT_LT(kStatusNotFound, 0);
}

TEST_F(CngTest, ContextFunctionsKeepTheirProvidersInOrder) {
  std::vector<std::string> providers;
  EXPECT_EQ(AddContextFunctionProvider(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE",
                                       "Corvane Keyvera KSP", kPositionBottom),
            kStatusNotFound);
  ASSERT_EQ(
      AddContextFunction(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE", kPositionBottom),
      kStatusSuccess);
  ASSERT_EQ(
      AddContextFunction(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE", kPositionBottom),
      kStatusSuccess);
  for (const char* p : {"Alder Software KSP", "Corvane Keyvera KSP", "Corvane Quillmark KSP",
                        "Corvane Keyvera KSP"}) {
    EXPECT_EQ(AddContextFunctionProvider(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE", p,
                                         kPositionBottom),
              kStatusSuccess);
  }
  EXPECT_EQ(
      AddContextFunctionProvider(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE", "First", 0),
      kStatusSuccess);
  EXPECT_EQ(
      EnumContextFunctionProviders(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE", providers),
      kStatusSuccess);
  EXPECT_EQ(providers, (std::vector<std::string>{"First", "Alder Software KSP",
                                                 "Corvane Keyvera KSP", "Corvane Quillmark KSP"}));
  EXPECT_EQ(RemoveContextFunctionProvider(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE",
                                          "Corvane Keyvera KSP"),
            kStatusSuccess);
  EXPECT_EQ(RemoveContextFunctionProvider(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE",
                                          "Corvane Keyvera KSP"),
            kStatusNotFound);
  EXPECT_EQ(RemoveContextFunctionProvider(kLocalTable, "other", kKeyStorageInterface, "KEY_STORAGE",
                                          "First"),
            kStatusNotFound);
  EXPECT_EQ(
      EnumContextFunctionProviders(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE", providers),
      kStatusSuccess);
  EXPECT_EQ(providers,
            (std::vector<std::string>{"First", "Alder Software KSP", "Corvane Quillmark KSP"}));
  EXPECT_EQ(EnumContextFunctionProviders(2, "", kKeyStorageInterface, "KEY_STORAGE", providers),
            kStatusNotFound);
}

// The configuration is the machine's: written by an administrator, read by every user's signing.
TEST_F(CngTest, ConfigurationIsReadableByOtherUsersAndReadFailuresAreReported) {
  ASSERT_EQ(RegisterProvider("Corvane Keyvera KSP", {"qvksp.dll", {{}}}), kStatusSuccess);
  ASSERT_EQ(
      AddContextFunction(kLocalTable, "", kKeyStorageInterface, "KEY_STORAGE", kPositionBottom),
      kStatusSuccess);
  for (const fs::path& file : {configFile(), configFile().parent_path() / "contexts"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0444, 0444u) << file;
  }
  if (::geteuid() == 0) {
    // As another user: what root registered is found.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    pid_t child = ::fork();
    if (child == 0) {
      std::string image;
      bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                LookupProviderImage("Corvane Keyvera KSP", kKeyStorageInterface, image) ==
                    kStatusSuccess &&
                image == "qvksp.dll";
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // A configuration that cannot be read is a failure, not an empty configuration.
  fs::remove(configFile());
  ASSERT_EQ(::mkfifo(configFile().c_str(), 0644), 0);
  std::vector<std::string> names;
  std::string image;
  EXPECT_EQ(EnumRegisteredProviders(names), kStatusUnsuccessful);
  EXPECT_EQ(LookupProviderImage("Corvane Keyvera KSP", kKeyStorageInterface, image),
            kStatusUnsuccessful);
  EXPECT_EQ(RegisterProvider("Corvane Quillmark KSP", {"qvksp.dll", {{}}}), kStatusUnsuccessful);
  EXPECT_TRUE(fs::is_fifo(configFile())) << "a failed read must not be written over";
}

}  // namespace
}  // namespace keyvera::platform::cng
