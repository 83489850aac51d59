#include "dataplane/engine/engine_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/rigs/rig.h"

namespace lumitrove::engine {
namespace {

Config ValidConfig() {
  Config c;
  c.Version = 1;
  c.MTU = 1420;
  c.Addresses = {"10.8.0.2/32", "fd00::2/128"};
  c.TunnelDNS = {"10.8.0.1"};
  c.PhysicalDNS = {"192.168.1.1"};
  c.RussianDomains = true;
  c.Domains = {"example.com"};
  c.MappingPath = "/nonexistent/site-map-v2.jsonl";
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

TEST(EngineConfigTest, RefusesInValidationOrder) {
  const ConfigCase cases[] = {
      {"valid", [](Config&) {}, ""},
      {"bad domain", [](Config& c) { c.Domains = {"localhost"}; },
       "domain requires a public suffix"},
      {"257 domains", [](Config& c) { c.Domains = std::vector<std::string>(257, "a.com"); },
       "too many domains"},
      {"policy before addresses",
       [](Config& c) {
         c.Domains = {"10.0.0.1"};
         c.Addresses = {};
       },
       "IP addresses are not domains"},
      {"no address", [](Config& c) { c.Addresses = {}; }, "missing tunnel address"},
      {"17 addresses", [](Config& c) { c.Addresses = Many(17, "10.8.1."); },
       "missing tunnel address"},
      {"16 addresses", [](Config& c) { c.Addresses = Many(16, "10.8.1."); }, ""},
      {"synthetic address", [](Config& c) { c.Addresses = {"198.18.0.5/32"}; },
       "missing tunnel address"},
      {"mapped synthetic address", [](Config& c) { c.Addresses = {"::ffff:198.18.0.5"}; },
       "missing tunnel address"},
      {"unspecified address", [](Config& c) { c.Addresses = {"0.0.0.0/0"}; },
       "missing tunnel address"},
      {"multicast address", [](Config& c) { c.Addresses = {"ff02::1"}; }, "missing tunnel address"},
      {"zoned address", [](Config& c) { c.Addresses = {"fe80::1%eth0"}; },
       "missing tunnel address"},
      {"prefix too long", [](Config& c) { c.Addresses = {"10.8.0.2/33"}; },
       "missing tunnel address"},
      {"prefix with leading zero", [](Config& c) { c.Addresses = {"10.8.0.2/032"}; },
       "missing tunnel address"},
      {"unmasked prefix", [](Config& c) { c.Addresses = {"10.8.0.2/24"}; }, ""},
      {"IPv6 with small MTU", [](Config& c) { c.MTU = 1200; }, "IPv6 requires MTU 1280"},
      {"IPv4 with small MTU",
       [](Config& c) {
         c.MTU = 1200;
         c.Addresses = {"10.8.0.2/32"};
       },
       ""},
      {"no tunnel DNS", [](Config& c) { c.TunnelDNS = {}; }, "missing tunnel DNS"},
      {"tunnel DNS with prefix", [](Config& c) { c.TunnelDNS = {"10.8.0.1/32"}; },
       "missing tunnel DNS"},
      {"17 tunnel DNS", [](Config& c) { c.TunnelDNS = Many(17, "10.8.0."); }, "missing tunnel DNS"},
      {"17 physical DNS", [](Config& c) { c.PhysicalDNS = Many(17, "192.168.1."); },
       "too many DNS servers"},
      {"synthetic physical DNS", [](Config& c) { c.PhysicalDNS = {"fd7a:115c:a1e0::35"}; },
       "invalid physical DNS"},
      {"unparsable physical DNS", [](Config& c) { c.PhysicalDNS = {"dns.example"}; },
       "invalid physical DNS"},
      {"zoned physical DNS", [](Config& c) { c.PhysicalDNS = {"fe80::1%eth0"}; }, ""},
      {"no physical DNS with rules", [](Config& c) { c.PhysicalDNS = {}; },
       "physical DNS unavailable"},
      {"no physical DNS without rules",
       [](Config& c) {
         c.PhysicalDNS = {};
         c.RussianDomains = false;
         c.Domains = {};
       },
       ""},
      {"version 2", [](Config& c) { c.Version = 2; }, "invalid routing configuration"},
      {"MTU 575",
       [](Config& c) {
         c.MTU = 575;
         c.Addresses = {"10.8.0.2"};
       },
       "invalid routing configuration"},
      {"MTU 9001", [](Config& c) { c.MTU = 9001; }, "invalid routing configuration"},
      {"MTU 9000", [](Config& c) { c.MTU = 9000; }, ""},
      {"journal required but missing", [](Config& c) { c.RequireExistingMapping = true; },
       "existing mapping unavailable"},
  };
  for (const ConfigCase& c : cases) {
    Config config = ValidConfig();
    c.change(config);
    base::Result<ValidatedConfig> got = ValidateConfig(config);
    if (c.error.empty()) {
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
  std::ofstream(path) << "{\"version\":2}\n";
  Config config = ValidConfig();
  config.MTU = 1280;
  config.Addresses = {"::ffff:10.8.0.2/32"};
  config.TunnelDNS = {"::ffff:10.8.0.1"};
  config.PhysicalDNS = {"fe80::1%eth0", "192.168.1.1"};
  config.MappingPath = path;
  config.RequireExistingMapping = true;
  base::Result<ValidatedConfig> got = ValidateConfig(config);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->addresses.size(), 1u);
  EXPECT_EQ(got->addresses[0].ToString(), "10.8.0.2");
  EXPECT_EQ(got->tunnel_dns[0].ToString(), "10.8.0.1");
  EXPECT_EQ(got->physical_dns[0].ToString(), "fe80::1%eth0");
  EXPECT_TRUE(got->tunnel_ipv4_only);
  EXPECT_FALSE(got->disable_ipv6);
  EXPECT_TRUE(got->policy.Direct("mail.ru"));
  EXPECT_EQ(got->mapping_path, path);
}

}  // namespace
}  // namespace lumitrove::engine
