/*
 * Runs EnsureStateDir against real directories in temporary trees. One test covers creation and
 * reuse, one pairs each bad layout with the exact error it must give, and one lists root modes
 * that must be accepted. The error texts are compared whole, so rewording one in the
 * implementation means changing the table here too.
 */
#include "helper/elevation/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/test_files.h"
#include "tests/rigs/rig.h"

namespace lumitrove::elevation {
namespace {

using common::testing::Chown;
using common::testing::MakeDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Keeps the setuid, setgid and sticky bits too, so an unexpected one fails the comparison.
  return st.st_mode & 07777;
}

TEST(EnsureStateDirTest, CreatesMissingRootAndUserDirectory) {
  rigs::TempDir tmp;
  const std::string root = tmp.File("var/lib/users");
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  mode_t old_mask = ::umask(077);
  base::Result<std::string> dir = EnsureStateDir(root, 1000);
  ::umask(old_mask);
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  EXPECT_EQ(*dir, root + "/1000");
  EXPECT_EQ(ModeOf(*dir), 0700u);
  // An existing, proper directory is used as it is.
  ASSERT_TRUE(EnsureStateDir(root, 1000).ok());
}

TEST(EnsureStateDirTest, RefusesUnsafeRootOrUserDirectory) {
  LUMITROVE_REQUIRE_ROOT();
  struct Case {
    const char* name;
    void (*prepare)(const std::string& root);
    const char* error;
  };
  // Each case breaks one rule and keeps those checked earlier, so the error shows which check
  // refused it. The lambdas capture nothing, which lets them convert to plain function pointers.
  const Case cases[] = {
      {"root is a file", [](const std::string& root) { common::testing::WriteFile(root, ""); },
       "state root is not a real directory"},
      {"root is a link to a directory",
       [](const std::string& root) {
         MakeDir(root + ".real");
         // A failed ASSERT here returns only from the lambda; the loop body still goes on to call
         // EnsureStateDir.
         ASSERT_EQ(::symlink((root + ".real").c_str(), root.c_str()), 0);
       },
       "state root is not a real directory"},
      {"root of another user",
       [](const std::string& root) {
         MakeDir(root);
         Chown(root, 1234);
       },
       "state root is not root-owned"},
      {"root writable by group, not sticky", [](const std::string& root) { MakeDir(root, 0775); },
       "state root is not root-owned"},
      {"root writable by others, not sticky", [](const std::string& root) { MakeDir(root, 0777); },
       "state root is not root-owned"},
      {"user directory 0755",
       [](const std::string& root) {
         MakeDir(root);
         MakeDir(root + "/1000", 0755);
       },
       "insecure state directory"},
      {"user directory is a link",
       [](const std::string& root) {
         MakeDir(root);
         // The target is itself a 0700 directory, so only the link in its place can cause the
         // refusal.
         MakeDir(root + "/elsewhere", 0700);
         ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), (root + "/1000").c_str()), 0);
       },
       "insecure state directory"},
      {"user directory owned by the user",
       [](const std::string& root) {
         MakeDir(root);
         // Type and mode are right, so the call gets past the "insecure" check and reaches the
         // owner check.
         MakeDir(root + "/1000", 0700);
         Chown(root + "/1000", 1000);
       },
       "state directory is not root-owned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case keeps one layout from leaking into the next.
    rigs::TempDir tmp;
    const std::string root = tmp.File("users");
    c.prepare(root);
    base::Result<std::string> dir = EnsureStateDir(root, 1000);
    // Stops before error() is read from a result that holds a value.
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().text(), c.error);
  }
}

TEST(EnsureStateDirTest, AcceptsStickyWritableRootAndAnyOtherRootMode) {
  // 01777 is writable by all but sticky; 0700 and 0711 give no write bit to group or others, so
  // the sticky bit does not matter.
  for (mode_t mode : {01777, 0700, 0711}) {
    rigs::TempDir tmp;
    const std::string root = tmp.File("users");
    MakeDir(root, mode);
    base::Result<std::string> dir = EnsureStateDir(root, 1000);
    EXPECT_TRUE(dir.ok()) << std::oct << mode << ": " << dir.error().text();
  }
}

}  // namespace
}  // namespace lumitrove::elevation
