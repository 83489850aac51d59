/*
 * Runs discovery on invented machines, so the results do not depend on the host's network. Machine
 * writes routes, resolver file and link types into a fixture tree and pairs the tree with a fixed
 * interface list; V4Route and V6Route write the table lines in the kernel's layout. Two tables
 * cover the choice of route and the transport kind. The other tests check address families, record
 * fields, failing sources, the identity and the reduced context.
 */
#include "net/discovery.h"

#include <gtest/gtest.h>

#include "net/testing/fixture_tree.h"

namespace lumitrove::net {
namespace {

// The type and wireless values go into the fixture tree; index, up and addresses reach discovery
// through the interface list instead. The name ties the two together.
struct FakeLink {
  std::string name;
  int index;
  std::string type;  // "" writes no type file
  bool wireless = false;
  bool up = true;
  std::vector<std::string> addresses = {};
};

// One line of proc/net/route. Destination and mask are zero, which makes it a default route. The
// metric is decimal, while gateway and flags are hexadecimal; an empty gateway is written as
// zeros. Bit 1 of the flags means the route is up, so "0003" counts and "0002" does not.
std::string V4Route(const std::string& iface, const std::string& gateway_hex, unsigned metric,
                    const std::string& flags = "0003") {
  return iface + "\t00000000\t" + (gateway_hex.empty() ? "00000000" : gateway_hex) + "\t" + flags +
         "\t0\t0\t" + std::to_string(metric) + "\t00000000\t0\t0\t0\n";
}

// One line of proc/net/ipv6_route. Zero destination with prefix length 00 is the default route.
// The metric is hexadecimal here, unlike in the IPv4 table: 1024 becomes 00000400. The gateway is
// 32 digits in plain address order.
std::string V6Route(const std::string& iface, const std::string& gateway_hex, unsigned metric) {
  // Eight digits and the terminating NUL, the most that a 32-bit value needs.
  char metric_hex[9];
  snprintf(metric_hex, sizeof(metric_hex), "%08x", metric);
  return std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " + gateway_hex + " " +
         metric_hex + " 00000001 00000000 00000003 " + iface + "\n";
}

// A machine made of a fixture tree and a fixed interface list.
class Machine {
 public:
  Machine(std::vector<FakeLink> links, const std::string& routes, const std::string& routes6 = "",
          const std::string& resolv = "nameserver 192.168.1.1\n")
      : links_(std::move(links)) {
    // The heading line is written even when there are no routes, so such a machine fails with "no
    // physical network" and not for want of the file.
    tree_.Write(
        "proc/net/route",
        "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n" +
            routes);
    // Without IPv6 routes the file is left out altogether. The IPv4 cases succeed that way, so a
    // missing IPv6 table is no error.
    if (!routes6.empty()) tree_.Write("proc/net/ipv6_route", routes6);
    tree_.Write("etc/resolv.conf", resolv);
    // Goes through the member, because the links parameter has been moved from.
    for (const FakeLink& link : links_) {
      if (!link.type.empty()) tree_.SysLink(link.name, link.type, link.wireless);
    }
  }

  DiscoverySources Sources() const {
    std::vector<SystemInterface> interfaces;
    for (const FakeLink& link : links_) {
      SystemInterface iface{link.name, link.index, link.up, {}};
      for (const std::string& text : link.addresses)
        iface.addresses.push_back(*ip::IpAddress::Parse(text));
      interfaces.push_back(iface);
    }
    // The lister holds its own copy of the interfaces, but root names a directory of this
    // machine's tree, so keep the Machine alive while its sources are in use.
    return {tree_.root(),
            [interfaces] { return base::Result<std::vector<SystemInterface>>(interfaces); }};
  }

  base::Result<Physical> Discover(std::string_view excluded = kTunnelInterface) const {
    // The net:: is needed: a plain Discover would find this member function and not the one under
    // test.
    return net::Discover(excluded, Sources());
  }

  const testing::FixtureTree& tree() const { return tree_; }

 private:
  testing::FixtureTree tree_;
  std::vector<FakeLink> links_;
};

constexpr char kGw1[] = "0101A8C0";  // 192.168.1.1
constexpr char kGw2[] = "0100000A";  // 10.0.0.1

TEST(DiscoveryTest, ChoosesTheDefaultRoute) {
  struct Case {
    const char* what;
    std::vector<FakeLink> links;
    std::string routes;
    std::string routes6;
    std::string want_name;  // "" when discovery must fail with "no physical network"
    std::string want_gateway4;
  };
  const std::vector<FakeLink> two_ethernets = {{"eth0", 2, "1"}, {"eth1", 3, "1"}};
  // Several rows are built so that a wrong rule would pick another route. 4294967295 read as
  // signed would be -1 and beat metric 1. In the index tie the higher index is listed first, so
  // file order cannot explain the result. In the full tie both routes use eth0, and only the
  // gateway tells them apart. In the last row an IPv6 metric of 1 does not beat an IPv4 metric of
  // 600, since metrics are compared only within one family.
  const Case cases[] = {
      {"lower metric wins", two_ethernets, V4Route("eth0", kGw1, 600) + V4Route("eth1", kGw2, 100),
       "", "eth1", "10.0.0.1"},
      {"metric compared unsigned", two_ethernets,
       V4Route("eth0", kGw1, 4294967295u) + V4Route("eth1", kGw2, 1), "", "eth1", "10.0.0.1"},
      {"tie goes to lower index", two_ethernets,
       V4Route("eth1", kGw2, 100) + V4Route("eth0", kGw1, 100), "", "eth0", "192.168.1.1"},
      {"full tie keeps the earlier route", two_ethernets,
       V4Route("eth0", kGw2, 100) + V4Route("eth0", kGw1, 100), "", "eth0", "10.0.0.1"},
      {"route without up flag ignored", two_ethernets,
       V4Route("eth1", kGw2, 1, "0002") + V4Route("eth0", kGw1, 600), "", "eth0", "192.168.1.1"},
      {"tunnels, loopback and own interface never chosen",
       {{"lumitrove0", 2, "65534"},
        {"tun0", 3, "65534"},
        {"wg0", 4, "65534"},
        {"lo", 1, "772"},
        {"Tun7", 5, "1"},
        {"WG1", 6, "1"},
        {"vpn0", 7, "65534"},
        {"gre1", 8, "778"},
        {"sit1", 9, "776"},
        {"ipip1", 10, "768"},
        {"tnl1", 11, "769"},
        {"l2tp0", 12, "512"},
        {"eth0", 20, "1"}},
       V4Route("lumitrove0", "", 0) + V4Route("tun0", "", 0) + V4Route("wg0", "", 0) +
           V4Route("lo", "", 0) + V4Route("Tun7", "", 0) + V4Route("WG1", "", 0) +
           V4Route("vpn0", "", 0) + V4Route("ipip1", "", 0) + V4Route("tnl1", "", 0) +
           V4Route("l2tp0", "", 0) + V4Route("eth0", kGw1, 600),
       "",
       "eth0",
       "192.168.1.1"},
      // 778 (GRE) and 776 (SIT) are not in the tunnel list, so they may carry the route.
      {"other types are not tunnels",
       {{"gre1", 8, "778"}, {"eth0", 20, "1"}},
       V4Route("gre1", "", 0) + V4Route("eth0", kGw1, 600),
       "",
       "gre1",
       ""},
      {"down or unknown interface ignored",
       {{"eth0", 2, "1"}, {"eth1", 3, "1", false, false}},
       V4Route("eth1", kGw2, 1) + V4Route("eth9", kGw2, 1) + V4Route("eth0", kGw1, 600),
       "",
       "eth0",
       "192.168.1.1"},
      {"PPP uplink is physical",
       {{"ppp0", 5, "512"}},
       V4Route("ppp0", "00000000", 0),
       "",
       "ppp0",
       ""},
      {"nothing eligible", {{"tun0", 3, "65534"}}, V4Route("tun0", "", 0), "", "", ""},
      {"no default route at all", two_ethernets, "", "", "", ""},
      {"IPv6 only", two_ethernets, "", V6Route("eth1", "fe800000000000000000000000000001", 1024),
       "eth1", ""},
      {"IPv4 route decides the interface", two_ethernets, V4Route("eth0", kGw1, 600),
       V6Route("eth1", "fe800000000000000000000000000001", 1), "eth0", "192.168.1.1"},
  };
  for (const Case& c : cases) {
    Machine machine(c.links, c.routes, c.routes6);
    auto physical = machine.Discover();
    // An empty name marks a case that must fail; there is no record to look at, so the loop moves
    // on.
    if (c.want_name.empty()) {
      ASSERT_FALSE(physical.ok()) << c.what;
      EXPECT_EQ(physical.error().text(), "no physical network") << c.what;
      continue;
    }
    // Stops the test on failure, since the lines below read the record.
    ASSERT_TRUE(physical.ok()) << c.what << ": " << physical.error().text();
    EXPECT_EQ(physical->name, c.want_name) << c.what;
    EXPECT_EQ(physical->gateway4, c.want_gateway4) << c.what;
  }
}

TEST(DiscoveryTest, ExcludedInterfaceIsNeverChosen) {
  Machine machine({{"eth0", 2, "1"}, {"custom0", 3, "1"}},
                  V4Route("custom0", kGw2, 1) + V4Route("eth0", kGw1, 600));
  // custom0 has the better metric and no tunnel-like name, so only the excluded argument keeps it
  // out. The next line shows it winning once nothing is excluded.
  EXPECT_EQ(machine.Discover("custom0")->name, "eth0");
  EXPECT_EQ(machine.Discover("")->name, "custom0");
}

TEST(DiscoveryTest, FamiliesOfTheChosenInterface) {
  const std::string gw6 = "fe800000000000000000000000000001";
  {
    // The IPv4 table has no routes, so both the interface and the only family come from IPv6.
    Machine machine({{"eth0", 2, "1"}}, "", V6Route("eth0", gw6, 1024));
    Physical p = *machine.Discover();
    EXPECT_EQ(p.gateway4, "");
    EXPECT_FALSE(p.has_v4);
    EXPECT_FALSE(p.HasIPv4());
    EXPECT_EQ(p.gateway6, "fe80::1");
    EXPECT_TRUE(p.HasIPv6());
  }
  {
    // IPv4 chooses eth0, and the IPv6 route belongs to eth1. Its gateway must not end up in a
    // record about eth0, whatever its metric.
    Machine machine({{"eth0", 2, "1"}, {"eth1", 3, "1"}}, V4Route("eth0", kGw1, 100),
                    V6Route("eth1", gw6, 1));
    Physical p = *machine.Discover();
    EXPECT_TRUE(p.HasIPv4());
    EXPECT_EQ(p.gateway6, "");
    EXPECT_FALSE(p.HasIPv6());
  }
  {
    // Routes without gateways still give their family.
    Machine machine({{"ppp0", 4, "512"}}, V4Route("ppp0", "00000000", 0),
                    V6Route("ppp0", std::string(32, '0'), 1));
    // Zero gateways come out as empty text, so here the has_v4 and has_v6 flags alone carry the
    // families.
    Physical p = *machine.Discover();
    EXPECT_TRUE(p.HasIPv4());
    EXPECT_TRUE(p.HasIPv6());
    EXPECT_EQ(p.gateway4, "");
    EXPECT_EQ(p.gateway6, "");
  }
}

TEST(DiscoveryTest, TransportKinds) {
  struct Case {
    FakeLink link;
    const char* transport;
  };
  // Type "1" appears with three results: the wireless mark makes wlan0 "wifi", wwan0 is "mobile",
  // and eth0 is left as "ethernet". The enp0s1 row has no type file and must end as "other", not
  // as an error.
  const Case cases[] = {
      {{"wlan0", 2, "1", true}, "wifi"},     {{"wwan0", 2, "1"}, "mobile"},
      {{"rmnet_data0", 2, "530"}, "mobile"}, {{"PPP1", 2, "512"}, "mobile"},
      {{"eth0", 2, "1"}, "ethernet"},        {{"enp0s1", 2, ""}, "other"},
      {{"bond0", 2, "776"}, "other"},
  };
  for (const Case& c : cases) {
    Machine machine({c.link}, V4Route(c.link.name, kGw1, 100));
    auto p = machine.Discover();
    ASSERT_TRUE(p.ok()) << c.link.name;
    EXPECT_EQ(p->transport, c.transport) << c.link.name;
  }
}

TEST(DiscoveryTest, RecordFields) {
  Machine machine(
      {{"lo", 1, "772", false, true, {"127.0.0.1", "::1"}},
       {"eth0", 7, "1", false, true, {"127.0.0.2", "fe80::1", "::ffff:10.0.0.5", "10.0.0.6"}}},
      V4Route("eth0", kGw1, 100), "",
      "nameserver 127.0.0.53\nnameserver 192.168.1.1\nnameserver 2001:db8::53\n");
  Physical p = *machine.Discover();
  EXPECT_EQ(p.name, "eth0");
  EXPECT_EQ(p.index, 7);
  EXPECT_EQ(p.source_ipv4, "10.0.0.5");
  // The loopback resolver is dropped, and the others keep their order in the file.
  EXPECT_EQ(p.dns, (std::vector<std::string>{"192.168.1.1", "2001:db8::53"}));
  EXPECT_TRUE(p.identity.starts_with("linux-"));
  EXPECT_EQ(p.identity.size(), 30u);
  // Nothing is cached: a second call on the same machine gives the same record.
  EXPECT_EQ(*machine.Discover(), p);
}

TEST(DiscoveryTest, SourceFailures) {
  Machine machine({{"eth0", 2, "1"}}, V4Route("eth0", kGw1, 100));
  DiscoverySources failing = machine.Sources();
  // Everything but the lister still works, so the error can only come from listing the interfaces.
  // Its own text, "netlink", must be replaced by discovery's fixed message.
  failing.list_interfaces = [] {
    return base::Result<std::vector<SystemInterface>>(base::Error("netlink"));
  };
  auto no_links = Discover(kTunnelInterface, failing);
  ASSERT_FALSE(no_links.ok());
  EXPECT_EQ(no_links.error().text(), "physical interfaces unavailable");

  DiscoverySources no_proc = machine.Sources();
  // The directory does not exist, so the route table cannot be read. Routes are loaded first,
  // which is why their error is the one reported.
  no_proc.root += "/nowhere";
  auto no_routes = Discover(kTunnelInterface, no_proc);
  ASSERT_FALSE(no_routes.ok());
  EXPECT_EQ(no_routes.error().text(), "physical routes unavailable");
}

TEST(DiscoveryTest, IdentityFollowsWhatDescribesTheNetwork) {
  // Builds a fresh machine for each call, so two identities differ only through the arguments.
  auto identity = [](int index, const std::string& resolv, const std::string& gateway) {
    Machine machine({{"eth0", index, "1", false, true, {"192.168.1.10"}}},
                    V4Route("eth0", gateway, 100), "", resolv);
    return machine.Discover()->identity;
  };
  std::string base = identity(2, "nameserver 192.168.1.1\n", kGw1);
  // The interface index may change without changing the identity, while one more DNS server or
  // another gateway does change it.
  EXPECT_EQ(identity(9, "nameserver 192.168.1.1\n", kGw1), base);
  EXPECT_NE(identity(2, "nameserver 192.168.1.1\nnameserver 1.1.1.1\n", kGw1), base);
  EXPECT_NE(identity(2, "nameserver 192.168.1.1\n", kGw2), base);
  // The example network: eth0, gateway and DNS 192.168.1.1, source 192.168.1.10.
  EXPECT_EQ(base, "linux-c39e856aa235698ac2fef25a");
}

TEST(DiscoveryTest, PhysicalContext) {
  auto failed = PhysicalContext([](std::string_view) -> base::Result<Physical> {
    return base::Error("no physical network");
  });
  EXPECT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.context.identity, "");
  EXPECT_EQ(failed.context.transport, "unknown");

  std::string excluded_seen;
  auto found = PhysicalContext([&](std::string_view excluded) -> base::Result<Physical> {
    // Copied into a string, because the view need not stay valid after the call.
    excluded_seen = std::string(excluded);
    Physical p;
    p.identity = "linux-000000000000000000000000";
    p.transport = "wifi";
    return p;
  });
  EXPECT_TRUE(found.status.ok());
  EXPECT_EQ(excluded_seen, "lumitrove0");
  EXPECT_EQ(found.context.identity, "linux-000000000000000000000000");
  EXPECT_EQ(found.context.transport, "wifi");
}

}  // namespace
}  // namespace lumitrove::net
