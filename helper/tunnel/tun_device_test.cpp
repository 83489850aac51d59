/*
 * Checks OpenPersistentTun twice: with fake system calls that fail at a chosen step, and against
 * the real kernel inside a network namespace. The fakes count calls, so the first test proves the
 * order of the steps and that nothing runs after a failure. The second needs the rig and shows
 * that persistence belongs to the interface, not to the descriptor.
 */
#include "helper/tunnel/tun_device.h"

#include <linux/if_tun.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include "tests/rigs/rig.h"

namespace lumitrove::tunnel {
namespace {

TEST(OpenPersistentTunTest, ReportsEachFailingStepAndRefusesLongNamesFirst) {
  struct Case {
    const char* name;
    std::string interface;
    int failing_call;  // 0 none, 1 open, 2 set interface, 3 offloads, 4 persist
    const char* error;
  };
  const Case cases[] = {
      {"16-byte name", "abcdefghijklmnop", 0, "invalid tunnel interface name"},
      {"empty name", "", 0, "invalid tunnel interface name"},
      {"open", "lumitrove0", 1, "tunnel device unavailable: no tun"},
      {"attach", "lumitrove0", 2, "tunnel interface setup failed: busy"},
      {"offloads", "lumitrove0", 3, "tunnel offload setup failed: no vnet"},
      {"persist", "lumitrove0", 4, "tunnel persistence setup failed: denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    short flags = 0;
    ip::TunCalls fake;
    fake.open_device = [&](bool) -> base::Result<base::UniqueFd> {
      ++calls;
      if (c.failing_call == 1) return base::Error("no tun");
      // A duplicate of standard input gives UniqueFd a real descriptor to close, leaving the
      // original open.
      return base::UniqueFd(::dup(0));
    };
    fake.set_interface = [&](int, std::string_view, short f) -> base::Status {
      ++calls;
      flags = f;
      if (c.failing_call == 2) return base::Error("busy");
      return base::Ok();
    };
    fake.set_frames = [&](int, bool) -> base::Status {
      ++calls;
      if (c.failing_call == 3) return base::Error("no vnet");
      return base::Ok();
    };
    fake.set_persist = [&](int) -> base::Status {
      ++calls;
      if (c.failing_call == 4) return base::Error("denied");
      return base::Ok();
    };
    base::Result<base::UniqueFd> device = OpenPersistentTun(c.interface, fake);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().text(), c.error);
    // Steps are numbered in call order, so failing at step 3 means exactly three calls; a refused
    // name means none, not even the open.
    EXPECT_EQ(calls, c.failing_call);
    if (c.failing_call >= 2) {
      EXPECT_EQ(flags, IFF_TUN | IFF_NO_PI | IFF_VNET_HDR);
    }
  }
}

TEST(OpenPersistentTunRigTest, InterfaceOutlivesItsDescriptorUntilDeleted) {
  LUMITROVE_REQUIRE_RIG();
  rigs::Netns ns("tun");
  base::Result<base::UniqueFd> device = base::Error("not opened");
  {
    rigs::EnterGuard inside = ns.Enter();
    device = OpenPersistentTun("lumitrove0");
    ASSERT_TRUE(device.ok()) << device.error().text();
    EXPECT_NE(::if_nametoindex("lumitrove0"), 0u);
    // Without persistence the kernel would remove the interface here, with its last descriptor.
    device->Reset();
    EXPECT_NE(::if_nametoindex("lumitrove0"), 0u);
  }
  EXPECT_TRUE(ns.RunCommand({"ip", "link", "show", "dev", "lumitrove0"}).ok());
  ASSERT_TRUE(ns.RunCommand({"ip", "link", "del", "dev", "lumitrove0"}).ok());
  EXPECT_FALSE(ns.RunCommand({"ip", "link", "show", "dev", "lumitrove0"}).ok());
}

}  // namespace
}  // namespace lumitrove::tunnel
