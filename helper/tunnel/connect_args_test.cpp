/*
 * Feeds JSON text and filled structs to the connect argument checks and compares both the outcome
 * and the error reported. Decoding and limit failures are compared by code and user message, while
 * runtime payload failures are compared by their text, which differs with the kind of check that
 * refused the input. The runtime payloads come from one helper that supplies the settings member,
 * so most table rows spell out only the fields under test. The last test looks at the MTU chosen
 * for the engine, which depends on the address families in use.
 */
#include "helper/tunnel/connect_args.h"

#include <gtest/gtest.h>

namespace lumitrove::tunnel {
namespace {

// The fields go in without outer braces or a leading comma, since the settings member before them
// already ends in one. In the raw string the \n stays a JSON escape of two characters and becomes
// a line break only when the payload is parsed.
std::string Payload(const std::string& fields) {
  return R"({"settings":"private_key=00\n",)" + fields + "}";
}

// The empty route list and the MTU of 0 are accepted and stand for defaults, which
// DefaultsMtuAndRoutesEverythingWithoutRoutes spells out.
const std::string kGoodFields =
    R"("addresses":["10.8.0.2/32"],"routes":[],"dnsServers":["1.1.1.1"],"mtu":0)";

// Keys match in either case at both levels, as with PROFILEID and the nested Enabled, and an
// unknown key is skipped whatever its value holds.
TEST(DecodeConnectArgsTest, MatchesKeysBlindToCaseAndRefusesWrongTypes) {
  base::Result<ConnectArgs> args = DecodeConnectArgs(
      R"({"PROFILEID":"p1","requestid":"r1","isProbe":true,"unknown":[1],)"
      R"("siteRouting":{"Enabled":true,"bypassRussianDomains":true,"excludedDomains":["a.ru"]}})");
  ASSERT_TRUE(args.ok()) << args.error().text();
  EXPECT_EQ(args->profile_id, "p1");
  EXPECT_EQ(args->request_id, "r1");
  EXPECT_TRUE(args->is_probe);
  EXPECT_TRUE(args->site_routing.enabled);
  EXPECT_EQ(args->site_routing.excluded_domains, std::vector<std::string>{"a.ru"});

  // A wrong type is refused rather than converted: text for a boolean, a number for a string, or a
  // single string where a list belongs. A document that is not an object fails with the same code.
  for (const char* raw : {R"({"isProbe":"yes"})", R"([1])", R"({"profileId":5})", "",
                          R"({"siteRouting":{"excludedDomains":"a.ru"}})"}) {
    SCOPED_TRACE(raw);
    base::Result<ConnectArgs> bad = DecodeConnectArgs(raw);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), "invalid_profile");
    EXPECT_EQ(bad.error().user_message(), "Некорректные параметры подключения");
  }
}

TEST(CheckConnectLimitsTest, RefusesLongIdsAndTooManyExcludedDomains) {
  struct Case {
    const char* name;
    std::size_t profile_id, request_id, domains;
    bool ok;
  };
  // The limits are inclusive, so 256 passes and 257 fails. Each failing row exceeds just one
  // limit, which leaves no other cause for the refusal.
  const Case cases[] = {
      {"at the limits", 256, 256, 256, true},
      {"profileId 257 bytes", 257, 0, 0, false},
      {"requestId 257 bytes", 0, 257, 0, false},
      {"257 excluded domains", 0, 0, 257, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectArgs args;
    args.profile_id.assign(c.profile_id, 'p');
    args.request_id.assign(c.request_id, 'r');
    // The same name is repeated, so the limit counts entries and not distinct domains: 257 copies
    // are refused.
    args.site_routing.excluded_domains.assign(c.domains, "example.org");
    args.profile_name.assign(100'000, 'n');  // no limit on the name
    base::Status status = CheckConnectLimits(args);
    EXPECT_EQ(status.ok(), c.ok);
    if (!status.ok()) {
      EXPECT_EQ(status.error().code(), "invalid_profile");
      EXPECT_EQ(status.error().user_message(), "Некорректные параметры подключения");
    }
  }
}

TEST(ParseRuntimeTest, AppliesTheHelpersOwnLimits) {
  auto with = [](std::string fields) { return Payload(fields); };
  const std::string many_addresses = [] {
    std::string list;
    for (int i = 1; i <= 9; ++i)
      list += (i > 1 ? "," : "") + ("\"10.8.0." + std::to_string(i) + "/32\"");
    return R"("addresses":[)" + list + R"(],"dnsServers":["1.1.1.1"])";
  }();
  struct Case {
    const char* name;
    std::string payload;
    const char* error;  // nullptr: accepted
  };
  // The rows hold both sides of the MTU range, 576 to 9000. The overlong settings text of 900,001
  // bytes stays below the 1,048,576 bytes of a MiB, so it meets the settings limit and not the
  // payload limit; the pad member alone fills a whole MiB and so pushes the payload over.
  const Case cases[] = {
      {"good", with(kGoodFields), nullptr},
      {"loopback DNS allowed", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["127.0.0.53"])"),
       nullptr},
      {"mtu 576", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1"],"mtu":576)"),
       nullptr},
      {"mtu 9000", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1"],"mtu":9000)"),
       nullptr},
      {"not JSON", "settings=x", "invalid runtime configuration"},
      {"not an object", "[1]", "invalid runtime configuration"},
      {"no settings", R"({"addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1"]})",
       "invalid runtime configuration"},
      {"settings too long",
       R"({"settings":")" + std::string(900'001, 'x') + R"(","addresses":["10.8.0.2/32"],)" +
           R"("dnsServers":["1.1.1.1"]})",
       "invalid runtime configuration"},
      {"payload over 1 MiB", with(kGoodFields + ",\"pad\":\"" + std::string(1 << 20, 'x') + "\""),
       "invalid runtime configuration"},
      {"mtu as text", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1"],"mtu":"1280")"),
       "invalid runtime configuration"},
      {"mtu 575", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1"],"mtu":575)"),
       "invalid tunnel parameters"},
      {"mtu 9001", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1"],"mtu":9001)"),
       "invalid tunnel parameters"},
      {"no addresses", with(R"("addresses":[],"dnsServers":["1.1.1.1"])"),
       "invalid tunnel parameters"},
      {"nine addresses", with(many_addresses), "invalid tunnel parameters"},
      {"no DNS", with(R"("addresses":["10.8.0.2/32"],"dnsServers":[])"),
       "invalid tunnel parameters"},
      {"address without length", with(R"("addresses":["10.8.0.2"],"dnsServers":["1.1.1.1"])"),
       "invalid tunnel address"},
      {"loopback address", with(R"("addresses":["127.0.0.2/8"],"dnsServers":["1.1.1.1"])"),
       "invalid tunnel address"},
      {"synthetic address", with(R"("addresses":["198.18.0.9/32"],"dnsServers":["1.1.1.1"])"),
       "invalid tunnel address"},
      {"multicast address", with(R"("addresses":["ff02::1/128"],"dnsServers":["1.1.1.1"])"),
       "invalid tunnel address"},
      {"bad route",
       with(R"("addresses":["10.8.0.2/32"],"routes":["10.0.0.0"],"dnsServers":["1.1.1.1"])"),
       "invalid tunnel route"},
      {"synthetic DNS", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["198.18.0.5"])"),
       "invalid tunnel DNS"},
      {"unspecified DNS", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["::"])"),
       "invalid tunnel DNS"},
      {"DNS with length", with(R"("addresses":["10.8.0.2/32"],"dnsServers":["1.1.1.1/32"])"),
       "invalid tunnel DNS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<ParsedRuntime> parsed = ParseRuntime(c.payload);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed.ok()) << parsed.error().text();
    } else {
      // An ASSERT leaves the test here, so error() is not read from a result that holds a value.
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().text(), c.error);
    }
  }
}

// An MTU of 0 becomes 1280, and an empty route list becomes one default route per family, IPv4
// first, even though the only tunnel address is IPv4.
TEST(ParseRuntimeTest, DefaultsMtuAndRoutesEverythingWithoutRoutes) {
  base::Result<ParsedRuntime> parsed = ParseRuntime(Payload(kGoodFields));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->config.mtu, 1280);
  ASSERT_EQ(parsed->routes.size(), 2u);
  EXPECT_EQ(parsed->routes[0].ToString(), "0.0.0.0/0");
  EXPECT_EQ(parsed->routes[1].ToString(), "::/0");
  EXPECT_EQ(parsed->addresses[0].ToString(), "10.8.0.2/32");
}

// IPv6 requires links to carry packets of 1280 bytes, so 1200 is raised to 1280 once an IPv6
// address is present. It stays 1200 with IPv4 alone, and 1420 is already large enough to be kept.
TEST(EngineMTUTest, RaisesSmallMtuOnlyForIPv6Addresses) {
  std::vector<ip::IpPrefix> v4 = {*ip::IpPrefix::Parse("10.8.0.2/32")};
  std::vector<ip::IpPrefix> dual = {*ip::IpPrefix::Parse("10.8.0.2/32"),
                                    *ip::IpPrefix::Parse("fd00::2/64")};
  EXPECT_EQ(EngineMtu(v4, 1200), 1200);
  EXPECT_EQ(EngineMtu(dual, 1200), 1280);
  EXPECT_EQ(EngineMtu(dual, 1420), 1420);
}

}  // namespace
}  // namespace lumitrove::tunnel
