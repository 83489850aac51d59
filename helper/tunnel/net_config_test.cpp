/*
 * Checks the network set-up and teardown steps through the command lines they hand to a
 * RecordingRunner, which can be told to fail commands by their leading text. Most tests compare
 * the full command list in order, because the order is part of what the steps promise. Failure
 * cases then compare what was reported as done with what was attempted.
 */
#include "helper/tunnel/net_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper/tunnel/testing/recording_runner.h"

namespace lumitrove::tunnel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<ip::IpPrefix> Prefixes(std::initializer_list<const char*> texts) {
  std::vector<ip::IpPrefix> out;
  for (const char* t : texts) out.push_back(ip::IpPrefix::Parse(t)->Masked());
  return out;
}

std::vector<ip::IpPrefix> Addresses(std::initializer_list<const char*> texts) {
  std::vector<ip::IpPrefix> out;
  for (const char* t : texts) out.push_back(*ip::IpPrefix::Parse(t));
  return out;
}

TEST(RoutePlanTest, AlwaysCarriesSyntheticRangesAndAllOfIPv6) {
  struct Case {
    const char* name;
    std::vector<ip::IpPrefix> routes;
    std::vector<std::string> plan;
  };
  // Plans are listed in byte order, not numeric order: "8000::/1" stands before "::/1" because '8'
  // (0x38) sorts below ':' (0x3a). The first two cases share one plan, since the IPv6 halves are
  // present even when ::/0 is not configured. In the third, both 10.x prefixes arrive as the same
  // text and the set keeps one.
  const Case cases[] = {
      {"full tunnel",
       Prefixes({"0.0.0.0/0", "::/0"}),
       {"0.0.0.0/1", "128.0.0.0/1", "198.18.0.0/15", "8000::/1", "::/1", "fd7a:115c:a1e0::/96"}},
      {"only 0.0.0.0/0",
       Prefixes({"0.0.0.0/0"}),
       {"0.0.0.0/1", "128.0.0.0/1", "198.18.0.0/15", "8000::/1", "::/1", "fd7a:115c:a1e0::/96"}},
      {"host bits cleared, duplicates collapse",
       Prefixes({"10.1.2.3/8", "10.0.0.0/8", "2001:DB8:1::5/48"}),
       {"10.0.0.0/8", "198.18.0.0/15", "2001:db8:1::/48", "8000::/1", "::/1",
        "fd7a:115c:a1e0::/96"}},
      {"no routes at all", {}, {"198.18.0.0/15", "8000::/1", "::/1", "fd7a:115c:a1e0::/96"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoutePlan(c.routes), c.plan);
  }
}

TEST(InstallRoutesTest, UsesTheIPv6FormAndStopsAtTheFirstFailure) {
  testing::RecordingRunner runner;
  StepOutcome all = InstallRoutes(base::Context(), runner, Prefixes({"0.0.0.0/0"}));
  ASSERT_TRUE(all.status.ok());
  EXPECT_EQ(all.done.size(), 6u);
  EXPECT_THAT(runner.commands(), ElementsAre("ip route add 0.0.0.0/1 dev lumitrove0",
                                             "ip route add 128.0.0.0/1 dev lumitrove0",
                                             "ip route add 198.18.0.0/15 dev lumitrove0",
                                             "ip -6 route add 8000::/1 dev lumitrove0",
                                             "ip -6 route add ::/1 dev lumitrove0",
                                             "ip -6 route add fd7a:115c:a1e0::/96 dev lumitrove0"));

  runner.Clear();
  // This route is third in the plan, so the two before it are done, while the runner has recorded
  // three commands because the failed one counts as well.
  runner.FailWhenStartsWith("ip route add 198.18.0.0/15");
  StepOutcome partial = InstallRoutes(base::Context(), runner, Prefixes({"0.0.0.0/0"}));
  ASSERT_FALSE(partial.status.ok());
  EXPECT_EQ(partial.status.error().text(), "ip route add 198.18.0.0/15 dev lumitrove0: failed");
  EXPECT_THAT(partial.done, ElementsAre("0.0.0.0/1", "128.0.0.0/1"));
  EXPECT_EQ(runner.commands().size(), 3u);
}

TEST(ConfigureInterfaceTest, RaisesTheLinkMTUAndAddsAnIPv6SourceWhenMissing) {
  struct Case {
    const char* name;
    std::vector<ip::IpPrefix> addresses;
    int mtu;
    std::vector<std::string> commands;
  };
  // The first case raises 1000 to 1280 and gains the fallback address. The second keeps 1420, gets
  // no fallback because it has an IPv6 address, and shows FD00::2 written in lower case.
  const Case cases[] = {
      {"IPv4 only, small MTU",
       Addresses({"10.8.0.2/24"}),
       1000,
       {"ip link set dev lumitrove0 mtu 1280 up", "ip address add 10.8.0.2/24 dev lumitrove0",
        "ip address add fd7a:115c:a1e0:ffff::1/128 dev lumitrove0"}},
      {"dual stack",
       Addresses({"10.8.0.2/32", "FD00::2/64"}),
       1420,
       {"ip link set dev lumitrove0 mtu 1420 up", "ip address add 10.8.0.2/32 dev lumitrove0",
        "ip address add fd00::2/64 dev lumitrove0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingRunner runner;
    StepOutcome outcome = ConfigureInterface(base::Context(), runner, c.addresses, c.mtu);
    ASSERT_TRUE(outcome.status.ok());
    EXPECT_EQ(runner.commands(), c.commands);
    // One command sets up the link and each of the others adds one address, so three commands mean
    // two texts done.
    EXPECT_EQ(outcome.done.size(), c.commands.size() - 1);
  }

  testing::RecordingRunner runner;
  // The second address fails, and the first must still be reported because it is already on the
  // link.
  runner.FailWhenStartsWith("ip address add fd00::2/64");
  StepOutcome failed =
      ConfigureInterface(base::Context(), runner, Addresses({"10.8.0.2/32", "fd00::2/64"}), 1420);
  ASSERT_FALSE(failed.status.ok());
  EXPECT_THAT(failed.done, ElementsAre("10.8.0.2/32"));
}

// Compares the whole text, so a reordered rule fails here too; moving a reject above the accepts
// would cut the user off from the tunnel.
TEST(NftRulesetTest, IsExactlyTheFailClosedTableForTheUser) {
  base::Result<std::string> ruleset = NftRuleset(1000, "enp3s0");
  ASSERT_TRUE(ruleset.ok());
  EXPECT_EQ(*ruleset,
            "add table inet lumitrove_client\n"
            "flush table inet lumitrove_client\n"
            "table inet lumitrove_client {\n"
            "    chain output {\n"
            "        type filter hook output priority filter + 10; policy accept;\n"
            "        meta skuid 1000 jump client\n"
            "    }\n"
            "    chain client {\n"
            "        oifname \"lo\" accept\n"
            "        oifname \"lumitrove0\" accept\n"
            "        oifname \"enp3s0\" reject\n"
            "        reject\n"
            "    }\n"
            "}\n");
}

TEST(NftRulesetTest, AcceptsOnlyPlainInterfaceNames) {
  struct Case {
    std::string name;
    const char* error;  // nullptr: accepted
  };
  // The 15 and 16 byte names sit on either side of the length limit. The names with a quote or a
  // line break would otherwise end the quoted string in the ruleset and add text of their own to
  // the rule. The é is encoded as bytes outside the ASCII ranges, so it is refused like the
  // punctuation.
  const Case cases[] = {
      {"wlan0.100", nullptr},
      {"br-lan_1", nullptr},
      {"abcdefghijklmno", nullptr},  // 15 bytes
      {"", "physical interface unknown"},
      {"abcdefghijklmnop", "invalid physical interface name"},  // 16 bytes
      {"eth0\" accept", "invalid physical interface name"},
      {"eth0\n        accept", "invalid physical interface name"},
      {"eth 0", "invalid physical interface name"},
      {"eth0;", "invalid physical interface name"},
      {"eth\\0", "invalid physical interface name"},
      {"ethé", "invalid physical interface name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> ruleset = NftRuleset(1, c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(ruleset.ok());
      continue;
    }
    ASSERT_FALSE(ruleset.ok());
    EXPECT_EQ(ruleset.error().text(), c.error);

    // The same name through InstallFailClosed must give the same error with no command recorded,
    // which shows that the check comes before nft.
    testing::RecordingRunner runner;
    base::Status status = InstallFailClosed(base::Context(), runner, 1, c.name);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), c.error);
    EXPECT_THAT(runner.commands(), IsEmpty());
  }
}

TEST(InstallFailClosedTest, LoadsTheRulesetThroughStandardInput) {
  testing::RecordingRunner runner;
  ASSERT_TRUE(InstallFailClosed(base::Context(), runner, 1000, "eth0").ok());
  EXPECT_THAT(runner.commands(), ElementsAre("nft -f -"));
  // The ruleset travels as input and not as an argument, so it shows up in inputs() while the
  // command line stays `nft -f -`.
  EXPECT_THAT(runner.inputs(), ElementsAre(*NftRuleset(1000, "eth0")));
}

TEST(ConfigureDNSTest, RunsTheThreeCommandsAndStopsAtTheFirstFailure) {
  testing::RecordingRunner runner;
  ASSERT_TRUE(ConfigureDns(base::Context(), runner).ok());
  EXPECT_THAT(runner.commands(),
              ElementsAre("resolvectl dns lumitrove0 198.18.0.1", "resolvectl domain lumitrove0 ~.",
                          "resolvectl default-route lumitrove0 yes"));
  runner.Clear();
  // The second of the three commands fails, so two are recorded and default-route is not
  // attempted.
  runner.FailWhenStartsWith("resolvectl domain");
  EXPECT_FALSE(ConfigureDns(base::Context(), runner).ok());
  EXPECT_EQ(runner.commands().size(), 2u);
}

TEST(TeardownNetworkTest, UndoesWhatTheStateRecordsInOrderIgnoringFailures) {
  // Fields are given by position: link, uid, physical, routes, dns, nft. With each of them set,
  // every teardown step has something to undo.
  OwnedNetState state{"lumitrove0", 1000, "eth0", std::vector<std::string>{"0.0.0.0/1", "::/1"},
                      true,         true};
  testing::RecordingRunner runner;
  runner.FailWhenStartsWith("");  // every command fails; teardown still runs to the end
  TeardownNetwork(base::Context(), runner, &state);
  EXPECT_THAT(runner.commands(),
              ElementsAre("resolvectl revert lumitrove0", "ip route del 0.0.0.0/1 dev lumitrove0",
                          "ip -6 route del ::/1 dev lumitrove0",
                          "nft delete table inet lumitrove_client", "ip link del dev lumitrove0"));

  runner.Clear();
  // Without routes and with both flags false, only the link is recorded, so only its removal may
  // run.
  OwnedNetState link_only{"lumitrove0", 1000, "eth0", std::nullopt, false, false};
  TeardownNetwork(base::Context(), runner, &link_only);
  EXPECT_THAT(runner.commands(), ElementsAre("ip link del dev lumitrove0"));

  runner.Clear();
  TeardownNetwork(base::Context(), runner, nullptr);
  EXPECT_THAT(runner.commands(), IsEmpty());
}

}  // namespace
}  // namespace lumitrove::tunnel
