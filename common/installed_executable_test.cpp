/*
 * Checks path cleaning with a plain table and the ownership checks on real files in a temporary
 * directory. The fixture builds a tree that passes; each refusal test then spoils one thing, in
 * the path or on disk, so that a failure can be traced to that one cause. Where the error text is
 * fixed it is compared too, which shows which check refused the path.
 */
#include "common/installed_executable.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/test_files.h"
#include "tests/rigs/rig.h"

namespace lumitrove::common {
namespace {

using testing::Chown;
using testing::MakeDir;
using testing::WriteFile;

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"./a", "a"},
      {"/usr/lib/x", "/usr/lib/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// A root-owned 0755 directory holding a root-owned 0755 executable, under a fresh 0755
// temporary directory.
struct Tree {
  std::string dir;
  std::string exe;
};

class VerifyInstalledExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trees must belong to root to pass, and giving a file to another user needs root as well.
    LUMITROVE_REQUIRE_ROOT();
    // The walk up from the executable also visits the temporary directory, so its mode must pass
    // too.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  }
  Tree MakeTree(const std::string& name) {
    Tree t{tmp_.File(name), tmp_.File(name) + "/exe"};
    MakeDir(t.dir);
    WriteFile(t.exe, "#!/bin/sh\n", 0755);
    return t;
  }
  rigs::TempDir tmp_;
};

TEST_F(VerifyInstalledExecutableTest, AcceptsRootOwnedTreeAndStickyDirectories) {
  Tree t = MakeTree("lib");
  EXPECT_TRUE(VerifyInstalledExecutable(t.exe).ok());
  // A sticky directory writable by all passes, as /tmp itself does on the way up.
  ASSERT_EQ(::chmod(t.dir.c_str(), 01777), 0);
  // Mode 01777 sets both write bits the check looks at, but also S_ISVTX, which makes it accept
  // them.
  EXPECT_TRUE(VerifyInstalledExecutable(t.exe).ok());
}

TEST_F(VerifyInstalledExecutableTest, RefusesMalformedPaths) {
  Tree t = MakeTree("lib");
  // Apart from the empty and the relative path, these are other spellings of the good executable,
  // so only the comparison with the cleaned form can refuse them.
  for (std::string path : {std::string(""), std::string("lib/exe"), t.dir + "/../lib/exe",
                           t.dir + "/./exe", t.dir + "//exe", t.exe + "/"}) {
    base::Status s = VerifyInstalledExecutable(path);
    ASSERT_FALSE(s.ok()) << path;
    EXPECT_EQ(s.error().text(), "invalid installed executable") << path;
  }
}

TEST_F(VerifyInstalledExecutableTest, RefusesUnsafeFileOrDirectories) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*change)(const Tree&);
    const char* error;  // empty: the file check's own text
  };
  const Case cases[] = {
      {"group-writable file", [](const Tree& t) { ::chmod(t.exe.c_str(), 0775); }, ""},
      {"other-writable file", [](const Tree& t) { ::chmod(t.exe.c_str(), 0757); }, ""},
      {"file of another user", [](const Tree& t) { Chown(t.exe, 1234); }, ""},
      {"symbolic link to a good file",
       [](const Tree& t) {
         ::rename(t.exe.c_str(), (t.dir + "/real").c_str());
         // The link leads to a file that would pass by itself, so the refusal comes from lstat
         // looking at the link. A failed ASSERT_EQ leaves only this lambda, not the test.
         ASSERT_EQ(::symlink((t.dir + "/real").c_str(), t.exe.c_str()), 0);
       },
       ""},
      {"group-writable directory", [](const Tree& t) { ::chmod(t.dir.c_str(), 0775); },
       "untrusted executable directory"},
      {"other-writable directory", [](const Tree& t) { ::chmod(t.dir.c_str(), 0757); },
       "untrusted executable directory"},
      {"directory of another user", [](const Tree& t) { Chown(t.dir, 1234); },
       "untrusted executable directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tree, lib0, lib1 and so on, so one case's change can't affect the
    // next.
    Tree t = MakeTree("lib" + std::to_string(n++));
    c.change(t);
    base::Status s = VerifyInstalledExecutable(t.exe);
    ASSERT_FALSE(s.ok());
    // The file check puts the path into its text, so for those cases only the failure itself is
    // checked.
    if (*c.error) {
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

TEST_F(VerifyInstalledExecutableTest, RefusesDirectoryThatIsALink) {
  Tree t = MakeTree("real");
  std::string link = tmp_.File("lib");
  ASSERT_EQ(::symlink(t.dir.c_str(), link.c_str()), 0);
  // The file check resolves the directory link; the walk up must not.
  base::Status s = VerifyInstalledExecutable(link + "/exe");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "unsafe executable directory");
}

// Needs no root and so stays outside the fixture: lstat fails before owner or mode is looked at.
TEST(VerifyPinnedHelperTest, MissingFileFails) {
  EXPECT_FALSE(VerifyPinnedHelper("/nonexistent/pkcheck").ok());
}

}  // namespace
}  // namespace lumitrove::common
