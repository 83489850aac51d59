/*
 * Pins down the JSON text of a network and the identity hashed from it, starting from one example
 * network and varying its fields. The expected strings are exact, so a change in field order,
 * spacing or escaping shows up here as a changed identity.
 */
#include "net/identity.h"

#include <gtest/gtest.h>

namespace lumitrove::net {
namespace {

Physical Example() {
  Physical p;
  p.name = "eth0";
  p.index = 2;
  p.gateway4 = "192.168.1.1";
  p.source_ipv4 = "192.168.1.10";
  p.dns = {"192.168.1.1"};
  p.transport = "ethernet";
  return p;
}

TEST(IdentityTest, ExampleNetwork) {
  const std::string text = IdentityText(Example());
  EXPECT_EQ(
      text,
      R"({"Name":"eth0","Gw4":"192.168.1.1","Gw6":"","Source":"192.168.1.10","DNS":["192.168.1.1"]})");
  // The quotes around the empty Gw6 count too; there is no whitespace or line feed.
  EXPECT_EQ(text.size(), 90u);
  EXPECT_EQ(NetworkIdentity(Example()), "linux-c39e856aa235698ac2fef25a");
}

TEST(IdentityTest, FollowsTheServicesJsonRules) {
  Physical p = Example();
  p.dns.clear();
  p.name = "a<b>&c";
  EXPECT_EQ(
      IdentityText(p),
      R"({"Name":"a\u003cb\u003e\u0026c","Gw4":"192.168.1.1","Gw6":"","Source":"192.168.1.10","DNS":null})");
}

TEST(IdentityTest, OnlyTheDescribingFieldsCount) {
  const std::string base = NetworkIdentity(Example());
  Physical other = Example();
  other.index = 9;
  other.transport = "wifi";
  other.has_v4 = true;
  EXPECT_EQ(NetworkIdentity(other), base);
  for (auto change : std::vector<void (*)(Physical&)>{
           [](Physical& p) { p.name = "eth1"; }, [](Physical& p) { p.gateway4 = "192.168.1.254"; },
           [](Physical& p) { p.gateway6 = "fe80::1"; }, [](Physical& p) { p.source_ipv4 = ""; },
           [](Physical& p) { p.dns.push_back("1.1.1.1"); }, [](Physical& p) { p.dns.clear(); }}) {
    // Each change starts from a fresh example, so one field alone accounts for the different
    // identity.
    Physical changed = Example();
    change(changed);
    EXPECT_NE(NetworkIdentity(changed), base);
  }
}

}  // namespace
}  // namespace lumitrove::net
