/*
 * Tests the version order, the clause matching and the whole check, from plain text to real tools.
 * The first two tests feed the parsers fixed strings and need nothing from the system. The last
 * one builds packages in a temporary directory and runs the installed dpkg tools on them, so its
 * cases depend on what a Debian system has: dpkg and libc6 present, the invented names absent.
 */
#include "updates/package_dependencies.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/rigs/rig.h"
#include "updates/messages.h"
#include "updates/testing/update_test_package.h"

namespace lumitrove::updates {
namespace {

// CompareDebianVersions promises only a sign, and its size varies: "1.0a" against "1.0+" gives 97
// - 299 = -202.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(PackageDependenciesTest, VersionsSortAsDebianSortsThem) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Among these, "~" sorts before the end of the text, "14" after "4" as a number, an epoch
  // outweighs the rest, a missing epoch equals 0, and leading zeros do not count.
  const Case cases[] = {
      {"1.0", "1.0", 0},
      {"1.0", "1.1", -1},
      {"1.10", "1.9", 1},
      {"1.0~rc1", "1.0", -1},
      {"1.0~~", "1.0~", -1},
      {"1.0", "1.0+deb12u1", -1},
      {"1.0a", "1.0+", -1},
      {"2.36-9+deb12u14", "2.36-9+deb12u4", 1},
      {"2.36-9", "2.36", 1},
      {"1:0.1", "9.9", 1},
      {"0:1.0", "1.0", 0},
      {"1.001", "1.1", 0},
      {"252.38-1~deb12u1", "252.39-1~deb12u2", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareDebianVersions(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    // The swapped pair must give the opposite sign, which catches a rule applied to one side only.
    EXPECT_EQ(Sign(CompareDebianVersions(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(PackageDependenciesTest, OnlyWhatNoInstalledPackageMeetsIsUnmet) {
  // The trailing tabs stand for an empty Provides, as in the tool's output. Only the "ii" lines
  // may reach the result.
  const std::vector<InstalledPackage> installed = ParseInstalledPackages(
      "ii \tlibc6\t2.36-9+deb12u14\t\n"
      "ii \tsystemd\t252.38-1~deb12u1\tsystemd-sysusers (= 252.38-1~deb12u1), systemd-tmpfiles\n"
      "iU \tnftables\t1.0.6-2\t\n"  // unpacked, not configured
      "rc \tiproute2\t6.1.0-3\t\n"  // removed, its configuration kept
      "ii \tmawk\t1.3.4\tawk\n");
  struct Case {
    const char* depends;
    std::vector<std::string> unmet;
  };
  // "libc6 (>> 2.36)" is met because the installed 2.36-9+deb12u14 has a revision and the bare
  // 2.36 has none. The last two clauses do not parse, and must come back as unmet in their
  // original wording.
  const Case cases[] = {
      {"", {}},
      {"libc6 (>= 2.34), systemd", {}},
      {"libc6 (>= 2.37)", {"libc6 (>= 2.37)"}},
      {"libc6 (<< 2.37), libc6 (= 2.36-9+deb12u14), libc6 (>> 2.36)", {}},
      {"libc6:any (>= 2.30)", {}},
      {"nftables, iproute2", {"nftables", "iproute2"}},
      {"systemd-resolved | systemd (>= 252)", {}},
      {"systemd-resolved, fonts-material-design-icons-iconfont",
       {"systemd-resolved", "fonts-material-design-icons-iconfont"}},
      {"awk", {}},
      {"awk (>= 1)", {"awk (>= 1)"}},  // mawk provides awk without a version
      {"systemd-sysusers (>= 252)", {}},
      {"systemd-tmpfiles (>= 252)", {"systemd-tmpfiles (>= 252)"}},
      {"libc6 (>= 2.30", {"libc6 (>= 2.30"}},
      {"libc6 (~ 2)", {"libc6 (~ 2)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnmetDependencies(c.depends, installed), c.unmet) << c.depends;
  }
}

// The system's own dpkg-deb and dpkg-query on a real package.
TEST(PackageDependenciesTest, APackageNeedingWhatTheSystemLacksIsRefusedByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tools' check wants a root-owned system";
  rigs::TempDir dir;
  struct Case {
    const char* control;
    std::string message;  // empty: installable
  };
  // The third case spreads Depends over two lines, and expects the message to leave out the
  // satisfied libc6 and to quote the unmet clause with both alternatives.
  const Case cases[] = {
      {"", ""},
      {"Pre-Depends: dpkg\nDepends: libc6 (>= 2.0)\n", ""},
      {"Depends: libc6 (>= 2.0),\n lumitrove-test-missing (>= 2) | lumitrove-test-other\n",
       std::string(messages::kDependenciesMissingBefore) +
           "lumitrove-test-missing (>= 2) | lumitrove-test-other" +
           messages::kDependenciesMissingAfter},
      {"Pre-Depends: lumitrove-test-missing\n", std::string(messages::kDependenciesMissingBefore) +
                                                    "lumitrove-test-missing" +
                                                    messages::kDependenciesMissingAfter},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // The counter gives each package its own file name, since the cases share one directory.
    const std::string deb = testing::BuildTestPackage(
        dir.path(), "lumitrove", {.control = c.control, .file = "case" + std::to_string(++n)});
    base::Status checked = CheckPackageDependencies(base::Context(), deb);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().text();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().code(), "installer_failed");
      EXPECT_EQ(checked.error().user_message(), c.message);
    }
  }
  // With no file to read, dpkg-deb fails, and this must be told apart from a list of missing
  // packages.
  base::Status unreadable = CheckPackageDependencies(base::Context(), dir.File("missing.deb"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().user_message(), messages::kPackageUncheckable);
}

}  // namespace
}  // namespace lumitrove::updates
