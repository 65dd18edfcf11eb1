// Opening a store for changes: made when missing, refused at once when it cannot be changed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/certstore/certstore.hpp"
#include "support/tempdir.hpp"

namespace keyvera::platform::certstore {
namespace {

namespace fs = std::filesystem;

class StoreForChangesTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KEYVERA_PLATFORM_ROOT", root_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("KEYVERA_PLATFORM_ROOT"); }

  // The code of the failure to open the store, 0 when it opens.
  static std::uint32_t openCode(Location location) {
    try {
      openSystemStoreForChanges(location, "MY");
      return 0;
    } catch (const StoreError& e) {
      return e.code();
    }
  }

  testsupport::TempDir root_;
};

TEST_F(StoreForChangesTest, MissingStoreIsMadeAndOneFolderServesEveryLetterCase) {
  EXPECT_EQ(openCode(Location::kLocalMachine), 0u);
  EXPECT_TRUE(fs::is_directory(root_.path() / "machine" / "certstore" / "my"));
  EXPECT_TRUE(openSystemStoreForChanges(Location::kCurrentUser, "my")->enumerate().empty());
  EXPECT_TRUE(fs::is_directory(root_.path() / "certstore" / "my"));
  EXPECT_THROW(openSystemStoreForChanges(Location::kCurrentUser, "../my"), StoreError);
}

TEST_F(StoreForChangesTest, StoreThatCannotBeMade) {
  testsupport::writeFile(root_.path() / "machine", "a file where the folder belongs");
  EXPECT_EQ(openCode(Location::kLocalMachine), kErrorGenFailure);
  EXPECT_EQ(openCode(Location::kCurrentUser), 0u);
}

// Another user may read the machine's store but not change it: the open says so.
TEST_F(StoreForChangesTest, UserWithoutRightsIsRefusedAtOpen) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  ASSERT_EQ(openCode(Location::kLocalMachine), 0u);
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As nobody; the exit status tells the code.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    ::_exit(openCode(Location::kLocalMachine) == kErrorAccessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace keyvera::platform::certstore
