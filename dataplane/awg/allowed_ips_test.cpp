/*
 * Exercises the allowed-IP table through its public methods, with made-up peer pointers and
 * hand-built IP headers. Prefixes are inserted, and the tests then check which peer a packet's
 * destination or source address leads to, before and after prefixes are moved or removed.
 */
#include "dataplane/awg/allowed_ips.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <vector>

namespace lumitrove::awg {
namespace {

// These addresses point to no object. That works because the table stores and compares peer
// pointers but does not dereference them.
Peer* const kA = reinterpret_cast<Peer*>(0xa0);
Peer* const kB = reinterpret_cast<Peer*>(0xb0);
Peer* const kC = reinterpret_cast<Peer*>(0xc0);

// A bare IP header with the given source and destination.
std::vector<uint8_t> Packet(const char* src, const char* dst) {
  // The source alone decides the family of the header, so src and dst must be of the same family.
  bool v6 = std::string(src).find(':') != std::string::npos;
  std::vector<uint8_t> p(v6 ? 40 : 20, 0);
  // The high half of the first byte is the IP version, 6 or 4. The 5 in 0x45 is the IPv4 header
  // length in 32-bit words, 20 bytes.
  p[0] = v6 ? 0x60 : 0x45;
  inet_pton(v6 ? AF_INET6 : AF_INET, src, p.data() + (v6 ? 8 : 12));
  inet_pton(v6 ? AF_INET6 : AF_INET, dst, p.data() + (v6 ? 24 : 16));
  return p;
}

TEST(AllowedIpsTest, LongestPrefixWinsInBothFamilies) {
  AllowedIps table;
  table.Insert(*IpPrefix::Parse("0.0.0.0/0"), kA);
  table.Insert(*IpPrefix::Parse("10.0.0.0/8"), kB);
  table.Insert(*IpPrefix::Parse("10.1.2.3/32"), kC);
  table.Insert(*IpPrefix::Parse("2001:db8::/32"), kB);
  table.Insert(*IpPrefix::Parse("2001:db8:1::/48"), kC);
  struct Case {
    const char* dst;
    Peer* want;
  } cases[] = {
      {"8.8.8.8", kA},     {"10.9.9.9", kB},      {"10.1.2.3", kC},         {"10.1.2.4", kB},
      {"2001:db8::1", kB}, {"2001:db8:1::5", kC}, {"2001:db9::1", nullptr}, {"::1", nullptr},
  };
  for (const Case& c : cases) {
    const char* src = std::string(c.dst).find(':') != std::string::npos ? "::2" : "1.1.1.1";
    EXPECT_EQ(table.LookupDestination(Packet(src, c.dst)), c.want) << c.dst;
    EXPECT_EQ(table.LookupSource(Packet(c.dst, src)), c.want) << c.dst;
  }
}

TEST(AllowedIpsTest, HostBitsAreMaskedAndAPrefixMovesBetweenPeers) {
  AllowedIps table;
  table.Insert(*IpPrefix::Parse("192.168.7.77/24"), kA);
  EXPECT_EQ(table.PrefixesOf(kA)[0].ToString(), "192.168.7.0/24");
  table.Insert(*IpPrefix::Parse("192.168.7.0/24"), kB);
  EXPECT_TRUE(table.PrefixesOf(kA).empty());
  EXPECT_EQ(table.LookupDestination(Packet("1.1.1.1", "192.168.7.1")), kB);

  table.Remove(*IpPrefix::Parse("192.168.7.0/24"), kA);  // not A's: stays
  EXPECT_EQ(table.LookupDestination(Packet("1.1.1.1", "192.168.7.1")), kB);
  table.Remove(*IpPrefix::Parse("192.168.7.0/24"), kB);
  EXPECT_EQ(table.LookupDestination(Packet("1.1.1.1", "192.168.7.1")), nullptr);
}

TEST(AllowedIpsTest, RemoveAllLeavesOtherPeers) {
  AllowedIps table;
  table.Insert(*IpPrefix::Parse("10.0.0.0/8"), kA);
  table.Insert(*IpPrefix::Parse("fd00::/8"), kA);
  table.Insert(*IpPrefix::Parse("10.0.0.0/16"), kB);
  table.RemoveAll(kA);
  EXPECT_TRUE(table.PrefixesOf(kA).empty());
  EXPECT_EQ(table.LookupDestination(Packet("1.1.1.1", "10.0.1.1")), kB);
  EXPECT_EQ(table.LookupDestination(Packet("1.1.1.1", "10.1.1.1")), nullptr);
}

TEST(AllowedIpsTest, MalformedPacketsMatchNothing) {
  AllowedIps table;
  table.Insert(*IpPrefix::Parse("0.0.0.0/0"), kA);
  table.Insert(*IpPrefix::Parse("::/0"), kA);
  std::vector<uint8_t> short_v4 = Packet("1.1.1.1", "2.2.2.2");
  // One byte below the minimum IPv4 header. With a default route in both families, a packet
  // wrongly accepted would return A.
  short_v4.resize(19);
  std::vector<uint8_t> v5 = Packet("1.1.1.1", "2.2.2.2");
  v5[0] = 0x55;
  for (const auto& p : {short_v4, v5, std::vector<uint8_t>{}}) {
    EXPECT_EQ(table.LookupDestination(p), nullptr);
  }
}

}  // namespace
}  // namespace lumitrove::awg
