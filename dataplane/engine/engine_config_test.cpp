/*
 * Exercises ValidateConfig from both sides: which error a bad configuration gets, and what form a
 * good one takes. Both tests start from ValidConfig, which is accepted as it stands, so an error
 * can be traced to the fields a case changed. The first test runs a table of such changes and
 * compares error texts; the second builds one configuration with mapped and zoned addresses and a
 * real journal file, then inspects the result.
 */
#include "dataplane/engine/engine_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/rigs/rig.h"

namespace lumitrove::engine {
namespace {

// It has an IPv6 tunnel address and direct rules, so a case that lowers the MTU below 1280 or
// empties physical_dns is refused unless it also removes these.
Config ValidConfig() {
  Config c;
  c.version = 1;
  c.mtu = 1420;
  c.addresses = {"10.8.0.2/32", "fd00::2/128"};
  c.tunnel_dns = {"10.8.0.1"};
  c.physical_dns = {"192.168.1.1"};
  c.russian_domains = true;
  c.domains = {"example.com"};
  // No file is expected here. That passes while require_existing_mapping is false, and the journal
  // case needs only to set the flag.
  c.mapping_path = "/nonexistent/site-map-v2.jsonl";
  return c;
}

std::vector<std::string> Many(int n, const std::string& prefix) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

struct ConfigCase {
  std::string name;
  std::function<void(Config&)> change;
  std::string error;  // empty: the configuration is accepted
};

// The expected text shows which check fired, so moving a check in ValidateConfig can break cases
// here even if the same configurations are still refused.
TEST(EngineConfigTest, RefusesInValidationOrder) {
  const ConfigCase cases[] = {
      {"valid", [](Config&) {}, ""},
      {"bad domain", [](Config& c) { c.domains = {"localhost"}; },
       "domain requires a public suffix"},
      {"257 domains", [](Config& c) { c.domains = std::vector<std::string>(257, "a.com"); },
       "too many domains"},
      {"policy before addresses",
       [](Config& c) {
         // Two faults at once: getting the policy's text shows that the domains are checked before
         // the addresses.
         c.domains = {"10.0.0.1"};
         c.addresses = {};
       },
       "IP addresses are not domains"},
      {"no address", [](Config& c) { c.addresses = {}; }, "missing tunnel address"},
      {"17 addresses", [](Config& c) { c.addresses = Many(17, "10.8.1."); },
       "missing tunnel address"},
      {"16 addresses", [](Config& c) { c.addresses = Many(16, "10.8.1."); }, ""},
      {"synthetic address", [](Config& c) { c.addresses = {"198.18.0.5/32"}; },
       "missing tunnel address"},
      {"mapped synthetic address", [](Config& c) { c.addresses = {"::ffff:198.18.0.5"}; },
       "missing tunnel address"},
      {"unspecified address", [](Config& c) { c.addresses = {"0.0.0.0/0"}; },
       "missing tunnel address"},
      {"multicast address", [](Config& c) { c.addresses = {"ff02::1"}; }, "missing tunnel address"},
      {"zoned address", [](Config& c) { c.addresses = {"fe80::1%eth0"}; },
       "missing tunnel address"},
      {"prefix too long", [](Config& c) { c.addresses = {"10.8.0.2/33"}; },
       "missing tunnel address"},
      {"prefix with leading zero", [](Config& c) { c.addresses = {"10.8.0.2/032"}; },
       "missing tunnel address"},
      {"unmasked prefix", [](Config& c) { c.addresses = {"10.8.0.2/24"}; }, ""},
      {"IPv6 with small MTU", [](Config& c) { c.mtu = 1200; }, "IPv6 requires MTU 1280"},
      {"IPv4 with small MTU",
       [](Config& c) {
         // The same MTU as in the case above; dropping the IPv6 address is what makes it
         // acceptable.
         c.mtu = 1200;
         c.addresses = {"10.8.0.2/32"};
       },
       ""},
      {"no tunnel DNS", [](Config& c) { c.tunnel_dns = {}; }, "missing tunnel DNS"},
      {"tunnel DNS with prefix", [](Config& c) { c.tunnel_dns = {"10.8.0.1/32"}; },
       "missing tunnel DNS"},
      {"17 tunnel DNS", [](Config& c) { c.tunnel_dns = Many(17, "10.8.0."); },
       "missing tunnel DNS"},
      {"17 physical DNS", [](Config& c) { c.physical_dns = Many(17, "192.168.1."); },
       "too many DNS servers"},
      {"synthetic physical DNS", [](Config& c) { c.physical_dns = {"fd7a:115c:a1e0::35"}; },
       "invalid physical DNS"},
      {"unparsable physical DNS", [](Config& c) { c.physical_dns = {"dns.example"}; },
       "invalid physical DNS"},
      {"zoned physical DNS", [](Config& c) { c.physical_dns = {"fe80::1%eth0"}; }, ""},
      {"no physical DNS with rules", [](Config& c) { c.physical_dns = {}; },
       "physical DNS unavailable"},
      {"no physical DNS without rules",
       [](Config& c) {
         // Both sources of direct rules have to go, since HasDirectRules is true if either
         // remains.
         c.physical_dns = {};
         c.russian_domains = false;
         c.domains = {};
       },
       ""},
      {"version 2", [](Config& c) { c.version = 2; }, "invalid routing configuration"},
      {"MTU 575",
       [](Config& c) {
         c.mtu = 575;
         // With the IPv6 address left in, "IPv6 requires MTU 1280" would come first and hide the
         // range check.
         c.addresses = {"10.8.0.2"};
       },
       "invalid routing configuration"},
      {"MTU 9001", [](Config& c) { c.mtu = 9001; }, "invalid routing configuration"},
      {"MTU 9000", [](Config& c) { c.mtu = 9000; }, ""},
      {"journal required but missing", [](Config& c) { c.require_existing_mapping = true; },
       "existing mapping unavailable"},
  };
  for (const ConfigCase& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    Config config = ValidConfig();
    c.change(config);
    base::Result<ValidatedConfig> got = ValidateConfig(config);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on an accepted configuration.
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

TEST(EngineConfigTest, GivesTheEngineItsForms) {
  rigs::TempDir dir;
  std::string path = dir.File("site-map-v2.jsonl");
  // The temporary stream is closed at the end of this statement, so the file exists before
  // validation. Its content plays no part in that check.
  std::ofstream(path) << "{\"version\":2}\n";
  Config config = ValidConfig();
  // The lowest MTU that leaves IPv6 enabled, so disable_ipv6 stays false although the tunnel
  // itself is IPv4 only.
  config.mtu = 1280;
  config.addresses = {"::ffff:10.8.0.2/32"};
  config.tunnel_dns = {"::ffff:10.8.0.1"};
  config.physical_dns = {"fe80::1%eth0", "192.168.1.1"};
  config.mapping_path = path;
  config.require_existing_mapping = true;
  base::Result<ValidatedConfig> got = ValidateConfig(config);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->addresses.size(), 1u);
  EXPECT_EQ(got->addresses[0].ToString(), "10.8.0.2");
  EXPECT_EQ(got->tunnel_dns[0].ToString(), "10.8.0.1");
  EXPECT_EQ(got->physical_dns[0].ToString(), "fe80::1%eth0");
  EXPECT_TRUE(got->tunnel_ipv4_only);
  EXPECT_FALSE(got->disable_ipv6);
  // The one listed domain is example.com, so it is russian_domains that sends this name directly.
  EXPECT_TRUE(got->policy.Direct("mail.ru"));
  EXPECT_EQ(got->mapping_path, path);
}

}  // namespace
}  // namespace lumitrove::engine
