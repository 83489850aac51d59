/*
 * Runs discovery against real kernel interfaces and routes. SetUp makes a near and a far network
 * namespace, Uplink joins them with a link, and the fixture's Discover starts the probe in the
 * near one and turns its key=value lines into a map. Each test then shapes the routes with ip
 * commands and compares the reported fields.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "net/testing/fixture_tree.h"
#include "tests/rigs/rig.h"

namespace lumitrove::net {
namespace {

// Discovery of a real namespace, run inside it by the probe program. The root holds the
// namespace's own /proc and /sys and a resolver file of the test's choosing.
class DiscoveryRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    host_ = std::make_unique<rigs::Netns>("dhost");
    far_ = std::make_unique<rigs::Netns>("dfar");
    // The link is followed when the probe opens a file, and /proc/net belongs to the reading
    // process, so the probe sees its own namespace's routes and not the test's.
    std::filesystem::create_symlink("/proc", tree_.root() + "/proc");
    std::filesystem::create_symlink("/sys", tree_.root() + "/sys");
    tree_.Write("etc/resolv.conf", "nameserver 127.0.0.53\nnameserver 10.70.1.53\n");
  }

  // An uplink from the namespace to the far side, with addresses on both ends.
  std::string Uplink(const std::string& v4_near, const std::string& v6_near) {
    std::string name = rigs::UniqueName("e"), peer = rigs::UniqueName("p");
    rigs::Link(*host_, name, *far_, peer);
    // An empty address leaves that family unconfigured, which is how a test gets an uplink with
    // IPv4 or IPv6 alone.
    if (!v4_near.empty()) host_->MustRunShell("ip addr add " + v4_near + " dev " + name);
    // nodad skips duplicate address detection, so the address is usable at once and not tentative
    // for a while.
    if (!v6_near.empty()) host_->MustRunShell("ip addr add " + v6_near + " dev " + name + " nodad");
    return name;
  }

  std::map<std::string, std::string> Discover(const std::string& excluded = "lumitrove0") {
    rigs::CommandResult r =
        host_->RunCommand(host_->Exec({LUMITROVE_DISCOVERY_PROBE, tree_.root(), excluded}));
    EXPECT_TRUE(r.ok()) << r.output;
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first '=', so a value may contain more of them. Lines without one are
      // ignored.
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
  }

  testing::FixtureTree tree_;
  std::unique_ptr<rigs::Netns> host_, far_;
};

TEST_F(DiscoveryRigTest, LowerMetricWinsTiesGoToLowerIndexTunnelsNeverCount) {
  std::string first = Uplink("10.70.1.2/24", "");
  std::string second = Uplink("10.70.2.2/24", "");
  std::string tun = rigs::UniqueName("tun");
  // The tunnel has the best metric, 1, and must still lose. Of the two uplinks, the second wins
  // with 100 against 600, although the first has the lower index.
  host_->MustRunShell("ip tuntap add dev " + tun + " mode tun && ip link set " + tun + " up" +
                      " && ip route add default dev " + tun + " metric 1" +
                      " && ip route add default via 10.70.1.1 dev " + first + " metric 600" +
                      " && ip route add default via 10.70.2.1 dev " + second + " metric 100");
  auto found = Discover();
  EXPECT_EQ(found["Name"], second);
  EXPECT_EQ(found["Gateway4"], "10.70.2.1");
  EXPECT_EQ(found["SourceIPv4"], "10.70.2.2");
  EXPECT_EQ(found["Transport"], "ethernet");
  EXPECT_EQ(found["DNS"], "10.70.1.53");
  EXPECT_EQ(found["HasIPv6"], "0");
  const std::string identity = found["Identity"];
  // "linux-" is 6 characters, followed by 24 digits.
  EXPECT_EQ(identity.size(), 30u);

  // Equal metrics, with the higher-index uplink listed first: the lower index wins.
  host_->MustRunShell("ip route del default via 10.70.2.1 dev " + second +
                      " && ip route append default via 10.70.2.1 dev " + second + " metric 600" +
                      " && ip route del default via 10.70.1.1 dev " + first +
                      " && ip route append default via 10.70.1.1 dev " + first + " metric 600");
  // Makes sure that the kernel really lists the higher-index uplink first. Otherwise the rule that
  // keeps the earlier route would give the same answer and the index rule would go untested.
  ASSERT_LT(host_->MustRunShell("cat /proc/net/route").find(second),
            host_->MustRunShell("cat /proc/net/route").find(first));
  found = Discover();
  EXPECT_EQ(found["Name"], first);
  EXPECT_EQ(found["Gateway4"], "10.70.1.1");
  // The chosen interface and gateway have changed, so the identity has to change as well.
  EXPECT_NE(found["Identity"], identity);

  // The excluded name is never chosen even when it is the best route.
  EXPECT_EQ(Discover(first)["Name"], second);
}

TEST_F(DiscoveryRigTest, IPv6OnlyUplink) {
  std::string uplink = Uplink("", "fd00:70::2/64");
  // Without any IPv4 default route, the IPv6 one decides the interface.
  host_->MustRunShell("ip -6 route add default via fd00:70::1 dev " + uplink + " metric 1024");
  auto found = Discover();
  EXPECT_EQ(found["Name"], uplink);
  EXPECT_EQ(found["Gateway4"], "");
  EXPECT_EQ(found["Gateway6"], "fd00:70::1");
  EXPECT_EQ(found["HasIPv4"], "0");
  EXPECT_EQ(found["HasIPv6"], "1");
}

TEST_F(DiscoveryRigTest, OnlyTunnelsMeansNoPhysicalNetwork) {
  std::string tun = rigs::UniqueName("tun");
  host_->MustRunShell("ip tuntap add dev " + tun + " mode tun && ip link set " + tun + " up" +
                      " && ip route add default dev " + tun);
  // A default route exists, but only over the tunnel. The probe reports the failure as an "error"
  // field and must still exit successfully, since Discover above expects that.
  EXPECT_EQ(Discover()["error"], "no physical network");
}

}  // namespace
}  // namespace lumitrove::net
