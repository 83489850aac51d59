/*
 * Covers the three steps that identify a peer: the start time from a stat file, the broker check
 * on a process directory, and the credentials of a socket. The first two take the process root as
 * an argument, so most cases run on a fake tree in a temporary directory, and one reads the real
 * /proc. Refusals are compared by their exact error text, which shows which check refused and not
 * merely that one did.
 */
#include "helper/elevation/peer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "common/testing/test_files.h"
#include "tests/rigs/rig.h"

namespace lumitrove::elevation {
namespace {

using common::testing::Chown;
using common::testing::MakeDir;
using common::testing::WriteFile;

// "pid (comm) state" and then fields 4..22 of a stat line, field 22 being the start time.
std::string StatLine(const std::string& comm, const std::string& start) {
  // Each filler field holds its own number, so a parser that miscounts by one returns 21 or 23
  // instead of the start time.
  std::string line = "4242 (" + comm + ") S";
  for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
  return line + " " + start + " 23 24\n";
}

TEST(ProcessStartTimeTest, ParsesFieldTwentyTwo) {
  struct Case {
    std::string stat;
    uint64_t start;  // 0: fails with error
    const char* error;
  };
  // A command name may itself contain spaces and parentheses, so "a) b (c) d" parses only if the
  // name is taken to end at the last ')'. 18446744073709551615 is the largest uint64_t. The line
  // ending in "S 1 2 3" stops at field 6, well short of 22. A start time of 0 is refused, which
  // lets 0 mark the failing rows.
  const Case cases[] = {
      {StatLine("broker", "987654"), 987654, ""},
      {StatLine("a) b (c) d", "5"), 5, ""},
      {StatLine("x", "18446744073709551615"), 18446744073709551615ull, ""},
      {"4242 broker S 1 2 3\n", 0, "invalid process stat"},
      {"4242 (broker) S 1 2 3\n", 0, "invalid process stat"},
      {StatLine("broker", "0"), 0, "invalid process start time"},
      {StatLine("broker", "12x"), 0, "invalid process start time"},
      {StatLine("broker", "-1"), 0, "invalid process start time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    rigs::TempDir proc;
    MakeDir(proc.File("4242"));
    WriteFile(proc.File("4242/stat"), c.stat);
    base::Result<uint64_t> start = ProcessStartTime(proc.path(), 4242);
    if (c.start != 0) {
      ASSERT_TRUE(start.ok()) << start.error().text();
      EXPECT_EQ(*start, c.start);
    } else {
      ASSERT_FALSE(start.ok());
      EXPECT_EQ(start.error().text(), c.error);
    }
  }
}

TEST(ProcessStartTimeTest, RealProcessAndMissingOnes) {
  base::Result<uint64_t> self = ProcessStartTime("/proc", static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(self.ok()) << self.error().text();
  EXPECT_GT(*self, 0u);
  // Process id 0 has an error of its own, distinct from that of a process whose directory is
  // missing.
  EXPECT_EQ(ProcessStartTime("/proc", 0).error().text(), "invalid process id");
  rigs::TempDir empty;
  EXPECT_EQ(ProcessStartTime(empty.path(), 7).error().text(), "process unavailable");
}

// A fake process root holding process 4242 of user 1000, whose exe link names the broker,
// and a root-owned broker file.
class VerifyBrokerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_ROOT();
    MakeDir(tmp_.File("proc"));
    MakeDir(proc_dir_);
    WriteFile(proc_dir_ + "/stat", StatLine("LumitroveBroker", "31337"));
    // Nothing written into the fake stat file gives a uid. The owner set here is what the uid
    // passed to Verify is held against, so 1001 is a mismatch.
    Chown(proc_dir_, 1000);
    MakeDir(tmp_.File("lib"));
    WriteFile(broker_, "#!/bin/sh\n", 0755);
    ASSERT_EQ(::symlink(broker_.c_str(), (proc_dir_ + "/exe").c_str()), 0);
  }
  // symlink fails on an existing name, so the old link is removed first.
  void PointExeAt(const std::string& target) {
    ::unlink((proc_dir_ + "/exe").c_str());
    ASSERT_EQ(::symlink(target.c_str(), (proc_dir_ + "/exe").c_str()), 0);
  }
  // Folds success and refusal into one string, so a wrong start time, a wrong error and an
  // unexpected success all show in the same comparison.
  std::string Verify(uint32_t pid = 4242, uint32_t uid = 1000) {
    base::Result<uint64_t> r = VerifyBrokerProcess(tmp_.File("proc"), broker_, pid, uid);
    if (r.ok()) return "ok " + std::to_string(*r);
    return r.error().text();
  }
  // Must stay declared before the two paths below, whose initialisers call it.
  rigs::TempDir tmp_;
  std::string proc_dir_ = tmp_.File("proc/4242");
  std::string broker_ = tmp_.File("lib/LumitroveBroker");
};

TEST_F(VerifyBrokerProcessTest, AcceptsTheInstalledBrokerOfThatUser) {
  EXPECT_EQ(Verify(), "ok 31337");
  // The link target is compared in its cleaned form.
  PointExeAt(tmp_.File("lib/./LumitroveBroker"));
  EXPECT_EQ(Verify(), "ok 31337");
}

// The steps share one tree, and each undoes or builds on the one before. The mode goes back to
// 0755 before the owner changes, for instance, so the second "not root-owned" comes from the owner
// alone.
TEST_F(VerifyBrokerProcessTest, RefusesInOrder) {
  EXPECT_EQ(Verify(0), "invalid process id");
  EXPECT_EQ(Verify(4243), "process unavailable");
  EXPECT_EQ(Verify(4242, 1001), "process owner mismatch");

  // The kernel appends this suffix to the exe link once the running file has been unlinked.
  PointExeAt(broker_ + " (deleted)");
  EXPECT_EQ(Verify(), "unexpected broker executable");
  // The copy has the same bytes, mode and owner as the broker, so only its location can cause the
  // refusal.
  WriteFile(tmp_.File("lib/copy"), "#!/bin/sh\n", 0755);
  PointExeAt(tmp_.File("lib/copy"));
  EXPECT_EQ(Verify(), "unexpected broker executable");

  PointExeAt(broker_);
  // 0775 adds group write. The file still belongs to root, yet the refusal is the same as for a
  // foreign owner.
  ASSERT_EQ(::chmod(broker_.c_str(), 0775), 0);
  EXPECT_EQ(Verify(), "broker path is not root-owned");
  ASSERT_EQ(::chmod(broker_.c_str(), 0755), 0);
  Chown(broker_, 1000);
  EXPECT_EQ(Verify(), "broker path is not root-owned");

  // A link installed at the broker path (the process ran the link's target via it).
  ::unlink(broker_.c_str());
  // The exe link still names the broker path, so the name comparison has nothing to object to and
  // the type of the file at that path decides.
  WriteFile(tmp_.File("lib/real"), "#!/bin/sh\n", 0755);
  ASSERT_EQ(::symlink(tmp_.File("lib/real").c_str(), broker_.c_str()), 0);
  EXPECT_EQ(Verify(), "broker path is not an installed file");

  ::unlink((proc_dir_ + "/exe").c_str());
  EXPECT_EQ(Verify(), "process executable unavailable");
}

TEST(PeerCredentialsTest, UnixStreamPeerAndOtherSockets) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  base::UniqueFd a(sv[0]), b(sv[1]);
  base::Result<PeerIdentity> peer = PeerCredentials(a.get());
  ASSERT_TRUE(peer.ok()) << peer.error().text();
  EXPECT_EQ(peer->pid, static_cast<uint32_t>(::getpid()));
  // The kernel records the effective uid for a socket peer, hence geteuid and not getuid.
  EXPECT_EQ(peer->uid, ::geteuid());

  // Linux records credentials for a datagram pair too, so this refusal depends on the socket type
  // and not on missing credentials.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv), 0);
  base::UniqueFd c(sv[0]), d(sv[1]);
  EXPECT_EQ(PeerCredentials(c.get()).error().text(), "peer is not a unix socket");
  base::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(PeerCredentials(udp.get()).error().text(), "peer is not a unix socket");
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  base::UniqueFd r(p[0]), w(p[1]);
  EXPECT_EQ(PeerCredentials(r.get()).error().text(), "peer is not a unix socket");
}

}  // namespace
}  // namespace lumitrove::elevation
