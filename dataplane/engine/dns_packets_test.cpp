#include "dataplane/engine/dns_packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumitrove::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A UDP datagram from 10.0.0.1:40000 (or fd00::1) to port `to` of 10.9.0.1 (or fd09::1).
Bytes Datagram(int family, std::uint16_t to, const Bytes& payload) {
  ip::FlowKey key;
  key.family = static_cast<std::uint8_t>(family);
  key.source[0] = family == 4 ? 10 : 0xfd;
  key.source[family == 4 ? 3 : 15] = 1;
  key.destination[0] = family == 4 ? 10 : 0xfd;
  key.destination[1] = 9;
  key.destination[family == 4 ? 3 : 15] = 1;
  key.source_port = 40000;
  key.destination_port = to;
  return ip::BuildUdp(key, payload);
}

TEST(DnsPacketsTest, TakesWholeDatagramsToPort53Only) {
  const Bytes query = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  auto fragment = Datagram(4, 53, query);
  fragment[6] = 0x20;  // more fragments follow
  auto long_udp = Datagram(4, 53, query);
  long_udp[20 + 5] += 1;  // UDP says one byte more than the packet has
  auto short_udp = Datagram(4, 53, query);
  short_udp[20 + 5] -= 2;  // UDP says two bytes less: the rest is padding
  auto extension = Datagram(6, 53, query);
  extension[6] = 0;  // a hop-by-hop header in front of UDP
  auto truncated = Datagram(4, 53, query);
  truncated.resize(24);
  truncated[3] = 24;  // the IP header agrees: the UDP header is cut
  auto tcp = Datagram(4, 53, query);
  tcp[9] = ip::kProtocolTcp;
  struct Case {
    std::string name;
    Bytes packet;
    std::optional<Bytes> message;  // nullopt: not taken
  } cases[] = {
      {"ipv4", Datagram(4, 53, query), query},
      {"ipv6", Datagram(6, 53, query), query},
      {"other port", Datagram(4, 5353, query), std::nullopt},
      {"fragment", fragment, std::nullopt},
      {"udp longer than the packet", long_udp, std::nullopt},
      {"udp shorter than the packet", short_udp, Bytes(query.begin(), query.end() - 2)},
      {"ipv6 extension header", extension, std::nullopt},
      {"tcp", tcp, std::nullopt},
      {"cut inside the udp header", truncated, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DnsDatagram> got = ParseDnsQuery(c.packet);
    ASSERT_EQ(got.has_value(), c.message.has_value());
    if (!got) continue;
    EXPECT_EQ(got->message, *c.message);
    EXPECT_EQ(got->key.source_port, 40000);
    EXPECT_EQ(got->key.destination_port, 53);
  }
}

TEST(DnsPacketsTest, ReplyGoesBackFromTheAddressAsked) {
  for (int family : {4, 6}) {
    SCOPED_TRACE(family);
    const std::optional<DnsDatagram> query = ParseDnsQuery(Datagram(family, 53, {1, 2, 3}));
    ASSERT_TRUE(query.has_value());
    const Bytes reply = DnsReplyPacket(query->key, Bytes{4, 5, 6, 7});
    const std::optional<DnsDatagram> back = ParseDatagram(reply);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->key.source, query->key.destination);
    EXPECT_EQ(back->key.destination, query->key.source);
    EXPECT_EQ(back->key.source_port, 53);
    EXPECT_EQ(back->key.destination_port, 40000);
    EXPECT_EQ(back->message, (Bytes{4, 5, 6, 7}));
    // The largest message one datagram of the family carries, and one byte more.
    const size_t largest = family == 4 ? 65507 : 65527;
    EXPECT_EQ(ip::PacketLength(DnsReplyPacket(query->key, Bytes(largest, 1))),
              largest + (family == 4 ? 28 : 48));
    EXPECT_TRUE(DnsReplyPacket(query->key, Bytes(largest + 1, 1)).empty());
  }
}

}  // namespace
}  // namespace lumitrove::engine
