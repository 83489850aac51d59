/*
 * Tests the state files in temporary directories and the cleanup through a runner that records
 * commands instead of running them. The record tests compare exact bytes and modes. The cleanup
 * tests plant a net-state.json, run the cleanup, and compare the ordered command list and what
 * remains on disk. The lock and marker tests call the real file functions directly.
 */
#include "helper/tunnel/state_files.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/files.h"
#include "helper/tunnel/testing/recording_runner.h"
#include "tests/rigs/rig.h"

namespace lumitrove::tunnel {
namespace {

using base::testing::ReadFile;

using ::testing::ElementsAre;

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is on file before the
  // cleanup reads it.
  std::ofstream(path) << content;
}

int ModeOf(const std::string& path) {
  struct stat info;
  // Returns -1 for a missing file, which matches no real mode; the mask drops the file type bits
  // and keeps the permissions.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

bool Exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so even a dangling link would count as something left behind.
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(NetStateFileTest, IsOneCompactRecordInKeyOrderWithMode0600) {
  rigs::TempDir dir;
  OwnedNetState state{"lumitrove0",
                      1000,
                      "enp3s0",
                      std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1", "198.18.0.0/15",
                                               "8000::/1", "::/1", "fd7a:115c:a1e0::/96"},
                      true,
                      true};
  ASSERT_TRUE(WriteNetState(dir.path(), state).ok());
  const std::string path = dir.File(kNetStateFile);
  EXPECT_EQ(ReadFile(path),
            R"({"link":"lumitrove0","uid":1000,"physical":"enp3s0","routes":["0.0.0.0/1",)"
            R"("128.0.0.0/1","198.18.0.0/15","8000::/1","::/1","fd7a:115c:a1e0::/96"],)"
            R"("dns":true,"nft":true})");
  EXPECT_EQ(ModeOf(path), 0600);

  // Rewritten in place: a shorter record leaves nothing of the longer one behind.
  OwnedNetState shorter{"lumitrove0", 7, "eth0", std::nullopt, false, false};
  // This record is shorter than the first, so without truncation the old tail would remain after
  // the closing brace. Its unset routes are written as null, not left out.
  ASSERT_TRUE(WriteNetState(dir.path(), shorter).ok());
  EXPECT_EQ(ReadFile(path),
            R"({"link":"lumitrove0","uid":7,"physical":"eth0","routes":null,"dns":false,)"
            R"("nft":false})");

  RemoveNetStateFile(dir.path());
  EXPECT_FALSE(Exists(path));
}

TEST(CleanupStaleNetworkTest, AlwaysRevertsDnsTableAndLinkAndRoutesOnlyWhenRecorded) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::string> commands;
  };
  const std::vector<std::string> always_first = {"resolvectl revert lumitrove0"};
  const Case cases[] = {
      {"no file",
       std::nullopt,
       {"resolvectl revert lumitrove0", "nft delete table inet lumitrove_client",
        "ip link del dev lumitrove0"}},
      {"not JSON",
       "{\"link\":",
       {"resolvectl revert lumitrove0", "nft delete table inet lumitrove_client",
        "ip link del dev lumitrove0"}},
      {"recorded routes, flags false",
       R"({"link":"lumitrove0","uid":5,"physical":"eth0","routes":["10.0.0.0/8","::/1"],)"
       R"("dns":false,"nft":false})",
       {"resolvectl revert lumitrove0", "ip route del 10.0.0.0/8 dev lumitrove0",
        "ip -6 route del ::/1 dev lumitrove0", "nft delete table inet lumitrove_client",
        "ip link del dev lumitrove0"}},
      {"fields before a bad one still count",
       R"({"dns":"x","routes":["10.0.0.0/8"]})",
       {"resolvectl revert lumitrove0", "ip route del 10.0.0.0/8 dev lumitrove0",
        "nft delete table inet lumitrove_client", "ip link del dev lumitrove0"}},
  };
  for (const Case& c : cases) {
    // Each file is tried both ways, because keeping the table may affect nothing else.
    for (bool keep_fail_closed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep_fail_closed ? ", table kept" : ""));
      rigs::TempDir dir;
      if (c.file) WriteFile(dir.File(kNetStateFile), *c.file);
      testing::RecordingRunner runner;
      CleanupStaleNetwork(base::Context(), runner, dir.path(), keep_fail_closed);
      std::vector<std::string> expected = c.commands;
      // Dropping this one command from the list proves that the rest, and their order, stay the
      // same.
      if (keep_fail_closed) std::erase(expected, "nft delete table inet lumitrove_client");
      EXPECT_EQ(runner.commands(), expected);
      // The file must be gone in both modes; writing a new record for a kept table is the job of
      // CleanupAfterEarlierRun.
      EXPECT_FALSE(Exists(dir.File(kNetStateFile)));
    }
  }
}

TEST(CleanupAfterEarlierRunTest, UndoesTheRecordButKeepsAndRecordsTheTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::string> commands;
    std::optional<std::string> left;  // net-state.json afterwards
  };
  // The uid and physical name carry over from the connected record, while the link, routes and dns
  // are back at their defaults.
  const std::string table_left =
      R"({"link":"","uid":5,"physical":"eth0","routes":null,"dns":false,"nft":true})";
  // The last case feeds the leftover record back in: no route is deleted, no table command
  // appears, and the same bytes are written again, so repeated starts settle on one state.
  const Case cases[] = {
      {"nothing recorded", std::nullopt, {}, std::nullopt},
      {"a connected tunnel",
       R"({"link":"lumitrove0","uid":5,"physical":"eth0","routes":["10.0.0.0/8"],)"
       R"("dns":true,"nft":true})",
       {"resolvectl revert lumitrove0", "ip route del 10.0.0.0/8 dev lumitrove0",
        "ip link del dev lumitrove0"},
       table_left},
      {"the table left by an earlier start",
       table_left,
       {"resolvectl revert lumitrove0", "ip link del dev lumitrove0"},
       table_left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rigs::TempDir dir;
    if (c.file) WriteFile(dir.File(kNetStateFile), *c.file);
    testing::RecordingRunner runner;
    // The return value follows the presence of a record, so it is false only for the case without
    // a file.
    EXPECT_EQ(CleanupAfterEarlierRun(base::Context(), runner, dir.path()), c.file.has_value());
    EXPECT_EQ(runner.commands(), c.commands);
    EXPECT_EQ(HasNetState(dir.path()), c.left.has_value());
    if (c.left) {
      EXPECT_EQ(ReadFile(dir.File(kNetStateFile)), *c.left);
    }
  }
}

TEST(TunnelLockTest, IsExclusiveUntilClosedAndCreatesAPrivateDirectory) {
  rigs::TempDir root;
  // This directory does not exist yet, so the first call has to create it and its mode can be
  // checked.
  const std::string dir = root.File("1000");
  base::Result<base::UniqueFd> first = AcquireTunnelLock(dir);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(ModeOf(dir), 0700);
  EXPECT_EQ(ModeOf(dir + "/" + kLockFile), 0600);

  // The second attempt comes from the same process while the first descriptor is open, and must
  // fail at once instead of waiting.
  base::Result<base::UniqueFd> second = AcquireTunnelLock(dir);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().sys_errno(), EWOULDBLOCK);

  // Closing the descriptor is what frees the lock; the lock file itself stays and is opened again
  // by the next call.
  first->Reset();
  EXPECT_TRUE(AcquireTunnelLock(dir).ok());
}

TEST(SiteMapCreatedTest, MarkerHoldsOneAndALineFeed) {
  rigs::TempDir dir;
  // The marker must be absent at first, since its mere existence is what SiteMapCreated reports,
  // whatever it contains.
  EXPECT_FALSE(SiteMapCreated(dir.path()));
  ASSERT_TRUE(WriteSiteMapCreated(dir.path()).ok());
  EXPECT_TRUE(SiteMapCreated(dir.path()));
  EXPECT_EQ(ReadFile(dir.File(kSiteMapCreatedFile)), "1\n");
  EXPECT_EQ(ModeOf(dir.File(kSiteMapCreatedFile)), 0600);
}

}  // namespace
}  // namespace lumitrove::tunnel
