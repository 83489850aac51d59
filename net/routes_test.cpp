#include "net/routes.h"

#include <gtest/gtest.h>

#include "net/file_text.h"
#include "net/testing/fixture_tree.h"

namespace lumitrove::net {
namespace {

TEST(RoutesTest, IPv4Lines) {
  struct Case {
    const char* line;
    std::optional<RouteEntry> route;
  };
  const Case cases[] = {
      {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
       RouteEntry{"eth0", "192.168.1.1", 100, false}},
      // No gateway (a point-to-point default) still counts.
      {"ppp0 00000000 00000000 0001 0 0 0 00000000 0 0 0", RouteEntry{"ppp0", "", 0, false}},
      // A gateway that is not hex gives an empty gateway, the route stands.
      {"eth1 00000000 zz000000 0003 0 0 5 00000000 0 0 0", RouteEntry{"eth1", "", 5, false}},
      {"eth0 00000000 0101A8C0 0003 0 0 4294967295 00000000",
       RouteEntry{"eth0", "192.168.1.1", 4294967295u, false}},
      {"Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT",
       std::nullopt},
      // Not a default route: destination or mask set.
      {"eth0 0001A8C0 00000000 0001 0 0 100 00FFFFFF 0 0 0", std::nullopt},
      {"eth0 00000000 0101A8C0 0003 0 0 100 00FFFFFF 0 0 0", std::nullopt},
      // Not up, flags unreadable, metric unreadable or too large.
      {"eth0 00000000 0101A8C0 0002 0 0 100 00000000 0 0 0", std::nullopt},
      {"eth0 00000000 0101A8C0 00x3 0 0 100 00000000 0 0 0", std::nullopt},
      {"eth0 00000000 0101A8C0 0003 0 0 -1 00000000 0 0 0", std::nullopt},
      {"eth0 00000000 0101A8C0 0003 0 0 4294967296 00000000 0 0 0", std::nullopt},
      {"eth0 00000000 0101A8C0 0003 0 0 100", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIPv4RouteLine(c.line), c.route) << c.line;
}

TEST(RoutesTest, IPv6Lines) {
  const std::string zero(32, '0');
  struct Case {
    std::string line;
    std::optional<RouteEntry> route;
  };
  const Case cases[] = {
      {zero + " 00 " + zero +
           " 00 fe800000000000000000000000000001 00000400 00000001 00000000 "
           "00450003     eth0",
       RouteEntry{"eth0", "fe80::1", 1024, true}},
      // An all-zero or malformed gateway is empty; the route stands.
      {zero + " 00 " + zero + " 00 " + zero + " 00000064 1 0 00000001 wwan0",
       RouteEntry{"wwan0", "", 100, true}},
      {zero + " 00 " + zero + " 00 fe80 00000064 1 0 00000001 eth1",
       RouteEntry{"eth1", "", 100, true}},
      // Not default, not up, metric unreadable, too few fields.
      {"20010db8000000000000000000000000 20 " + zero + " 00 " + zero + " 100 1 0 00000001 eth0",
       std::nullopt},
      {zero + " 40 " + zero + " 00 " + zero + " 00000064 1 0 00000001 eth0", std::nullopt},
      {zero + " 00 " + zero + " 00 " + zero + " 00000064 1 0 00200200 lo", std::nullopt},
      {zero + " 00 " + zero + " 00 " + zero + " 1000000000 1 0 00000001 eth0", std::nullopt},
      {zero + " 00 " + zero + " 00 " + zero + " 00000064 1 0 00000001", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIPv6RouteLine(c.line), c.route) << c.line;
}

class RouteFilesTest : public ::testing::Test {
 protected:
  void Write(const std::string& file, const std::string& content) { tree_.Write(file, content); }
  std::string Root() { return tree_.root(); }
  testing::FixtureTree tree_;
};

TEST_F(RouteFilesTest, IPv4FirstThenIPv6InFileOrder) {
  std::string root = Root();
  Write("proc/net/route",
        "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT\n"
        "eth1 00000000 0100000A 0003 0 0 600 00000000 0 0 0\n"
        "eth0 00000000 0101A8C0 0003 0 0 100 00000000 0 0 0\n");
  Write("proc/net/ipv6_route", std::string(32, '0') + " 00 " + std::string(32, '0') +
                                   " 00 fe800000000000000000000000000001 00000400 1 0 00000001 "
                                   "eth0\n");
  auto routes = LoadRoutes(root);
  ASSERT_TRUE(routes.ok());
  std::vector<RouteEntry> want = {{"eth1", "10.0.0.1", 600, false},
                                  {"eth0", "192.168.1.1", 100, false},
                                  {"eth0", "fe80::1", 1024, true}};
  EXPECT_EQ(*routes, want);
}

TEST_F(RouteFilesTest, UnreadableTables) {
  std::string root = Root();
  // Without an IPv4 table discovery cannot go on.
  auto missing = LoadRoutes(root);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "physical routes unavailable");

  // A line over 64 KiB in the IPv4 table is the same failure.
  Write("proc/net/route", "eth0 00000000 0101A8C0 0003 0 0 100 00000000\n" +
                              std::string(kMaxLineBytes + 1, 'x') + "\n");
  auto long_line = LoadRoutes(root);
  ASSERT_FALSE(long_line.ok());
  EXPECT_EQ(long_line.error().text(), "physical routes unavailable");

  // The IPv6 table is optional: missing, or cut short by a long line, it is left out whole.
  Write("proc/net/route", "eth0 00000000 0101A8C0 0003 0 0 100 00000000\n");
  auto without_v6 = LoadRoutes(root);
  ASSERT_TRUE(without_v6.ok());
  EXPECT_EQ(without_v6->size(), 1u);
  Write("proc/net/ipv6_route", std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " +
                                   std::string(32, '0') + " 00000400 1 0 00000001 eth0\n" +
                                   std::string(kMaxLineBytes + 1, 'y'));
  auto cut_v6 = LoadRoutes(root);
  ASSERT_TRUE(cut_v6.ok());
  EXPECT_EQ(cut_v6->size(), 1u);
}

}  // namespace
}  // namespace lumitrove::net
