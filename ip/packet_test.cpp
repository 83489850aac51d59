/*
 * Builds small IPv4 and IPv6 packets by hand and checks parsing, the crafted answers and the
 * checksum arithmetic. The answer tests parse a request, build the reply from the resulting view
 * and parse that reply again, so the builders are checked against the parser. Checksums are
 * verified by summing data that already includes its checksum, which must give zero. The last test
 * compares the checksum routines with a plain sum of byte pairs written here.
 */
#include "ip/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumitrove::ip {
namespace {

std::vector<uint8_t> Ipv4(uint8_t protocol, std::vector<uint8_t> payload, uint16_t fragment = 0) {
  std::vector<uint8_t> p = {0x45,
                            0,
                            0,
                            0,
                            0,
                            1,
                            static_cast<uint8_t>(fragment >> 8),
                            static_cast<uint8_t>(fragment),
                            64,
                            protocol,
                            0,
                            0,
                            10,
                            0,
                            0,
                            1,
                            93,
                            184,
                            216,
                            34};
  p.insert(p.end(), payload.begin(), payload.end());
  // Set after the payload is in place, so the total length counts both parts.
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  return p;
}

// An IPv6 packet from fd00::1 to 2001:db8::7 whose headers chain through `extensions`
// (each {type, 8-byte body}) to `protocol`.
std::vector<uint8_t> Ipv6(uint8_t protocol, std::vector<uint8_t> payload,
                          std::vector<std::pair<uint8_t, std::vector<uint8_t>>> extensions = {}) {
  std::vector<uint8_t> p(40, 0);
  p[0] = 0x60;
  p[7] = 64;
  p[8] = 0xfd;
  p[23] = 1;
  p[24] = 0x20;
  p[25] = 0x01;
  p[26] = 0x0d;
  p[27] = 0xb8;
  p[39] = 7;
  // Points at the byte that must name the following header, at first the one in the fixed header.
  // An insert may move the vector's storage, so the byte is written before each insert and the
  // pointer is taken afresh afterwards.
  uint8_t* next = &p[6];
  for (auto& [type, body] : extensions) {
    *next = type;
    const size_t at = p.size();
    p.insert(p.end(), body.begin(), body.end());
    next = nullptr;
    p[at] = 0;  // filled by the following header
    next = &p[at];
  }
  *next = protocol;
  p.insert(p.end(), payload.begin(), payload.end());
  // The IPv6 length counts the extensions and the payload but not the 40-byte fixed header.
  p[4] = static_cast<uint8_t>((p.size() - 40) >> 8);
  p[5] = static_cast<uint8_t>(p.size() - 40);
  return p;
}

// A bare 20-byte SYN to port 80 without options or data, so the acknowledgment of a reset should
// be its sequence number plus one.
std::vector<uint8_t> TcpSyn() {
  std::vector<uint8_t> t(20, 0);
  t[0] = 0xc3;  // source port 50000
  t[1] = 0x50;
  t[3] = 80;
  t[4] = 0x11;  // sequence 0x11223344
  t[5] = 0x22;
  t[6] = 0x33;
  t[7] = 0x44;
  t[12] = 5 << 4;
  t[13] = kTcpFlagSyn;
  return t;
}

TEST(ParseTransportTest, FindsTheTransportHeaderOrNothing) {
  // A UDP header alone: source port 0x1388 is 5000, destination port 0x0035 is 53, and the length
  // is 8.
  const std::vector<uint8_t> udp = {0x13, 0x88, 0x00, 0x35, 0, 8, 0, 0};
  // The second byte is the extension length in units of 8 bytes beyond the first 8, so zero means
  // these 8 bytes are the whole header.
  const std::vector<uint8_t> hop = {0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> first_fragment = {0, 0, 0, 0, 0, 0, 0, 1};
  // The offset takes the upper 13 bits of bytes 2 and 3, so 0x0008 is an offset of one unit, or 8
  // bytes. The fragment above has offset zero and still holds the UDP header.
  const std::vector<uint8_t> later_fragment = {0, 0, 0, 8, 0, 0, 0, 1};
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> seventeen(17, {60, hop});
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::optional<uint16_t> destination_port;  // nullopt: no transport header found
  } cases[] = {
      {"ipv4 tcp", Ipv4(kProtocolTcp, TcpSyn()), 80},
      {"ipv4 udp", Ipv4(kProtocolUdp, udp), 53},
      {"ipv4 later fragment", Ipv4(kProtocolUdp, udp, 0x0010), std::nullopt},
      {"ipv4 short transport", Ipv4(kProtocolTcp, {1, 2, 3}), std::nullopt},
      {"ipv4 other protocol", Ipv4(1, {8, 0, 0, 0}), std::nullopt},
      {"ipv6 tcp after hop-by-hop", Ipv6(kProtocolTcp, TcpSyn(), {{0, hop}}), 80},
      {"ipv6 first fragment", Ipv6(kProtocolUdp, udp, {{44, first_fragment}}), 53},
      {"ipv6 later fragment", Ipv6(kProtocolUdp, udp, {{44, later_fragment}}), std::nullopt},
      {"ipv6 seventeen extensions", Ipv6(kProtocolUdp, udp, seventeen), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto view = ParseTransport(c.packet);
    // An assertion, so that the optionals compared below are known to be both present or both
    // empty.
    ASSERT_EQ(view.has_value(), c.destination_port.has_value()) << c.name;
    if (view) {
      EXPECT_EQ(view->key.destination_port, *c.destination_port) << c.name;
    }
  }
  auto truncated = Ipv4(kProtocolTcp, TcpSyn());
  // The header still states 40 bytes while 39 remain, so the packet must be refused although the
  // cut byte lies beyond the ports.
  truncated.pop_back();
  EXPECT_FALSE(ParseTransport(truncated).has_value());
}

// The sum of data that includes its own correct checksum is all ones, and its complement is zero.
bool ChecksumValid(const std::vector<uint8_t>& packet, size_t offset, uint8_t protocol) {
  return TransportChecksum(packet, offset, protocol) == 0;
}

TEST(CraftedAnswerTest, ResetAcknowledgesTheSynWithValidChecksums) {
  // Both families go through the same checks, since they share the TCP part but differ in the IP
  // header and pseudo-header.
  for (const auto& syn : {Ipv4(kProtocolTcp, TcpSyn()), Ipv6(kProtocolTcp, TcpSyn())}) {
    auto view = ParseTransport(syn);
    ASSERT_TRUE(view.has_value());
    const auto reset = BuildResetForSyn(syn, *view);
    auto back = ParseTransport(reset);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->key.source, view->key.destination);
    EXPECT_EQ(back->key.destination_port, view->key.source_port);
    EXPECT_EQ(back->tcp_flags, kTcpFlagRst | kTcpFlagAck);
    const size_t tcp = back->network_header_length;
    // Assembled byte by byte, so the check of the acknowledgment field does not depend on the
    // helper that wrote it.
    const uint32_t ack = uint32_t{reset[tcp + 8]} << 24 | uint32_t{reset[tcp + 9]} << 16 |
                         uint32_t{reset[tcp + 10]} << 8 | reset[tcp + 11];
    // The SYN's 0x11223344 plus one for the SYN itself, as it carries no data.
    EXPECT_EQ(ack, 0x11223345u);
    EXPECT_TRUE(ChecksumValid(reset, tcp, kProtocolTcp));
    if (view->key.family == 4) {
      // Only IPv4 has a header checksum. It covers the first 20 bytes and is separate from the TCP
      // one.
      EXPECT_EQ(ChecksumFold(ChecksumAdd(0, {reset.data(), 20})), 0);
    }
  }
}

TEST(CraftedAnswerTest, DatagramCarriesItsPayloadWithValidChecksums) {
  const std::vector<uint8_t> udp = {0x13, 0x88, 0x00, 0x35, 0, 8, 0, 0};
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};  // odd: the sum's last byte stands alone
  for (const auto& query : {Ipv4(kProtocolUdp, udp), Ipv6(kProtocolUdp, udp)}) {
    auto view = ParseTransport(query);
    ASSERT_TRUE(view.has_value());
    FlowKey reply = view->key;
    // BuildUdp sends in the direction of the key, so an answer to the query needs both addresses
    // and ports exchanged.
    std::swap(reply.source, reply.destination);
    std::swap(reply.source_port, reply.destination_port);
    const auto datagram = BuildUdp(reply, payload);
    auto back = ParseTransport(datagram);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->key.source, view->key.destination);
    EXPECT_EQ(back->key.destination, view->key.source);
    EXPECT_EQ(back->key.source_port, 53);
    EXPECT_EQ(back->key.destination_port, view->key.source_port);
    // From here the name means the offset of the UDP header and hides the query bytes declared
    // above.
    const size_t udp = back->network_header_length;
    EXPECT_EQ(PacketLength(datagram), datagram.size());
    // The UDP length covers its own header: 8 plus 5 bytes of payload gives 13.
    EXPECT_EQ(Load16(&datagram[udp + 4]), kUdpHeaderLength + payload.size());
    EXPECT_EQ(
        std::vector<uint8_t>(datagram.begin() + static_cast<ptrdiff_t>(udp + 8), datagram.end()),
        payload);
    EXPECT_TRUE(ChecksumValid(datagram, udp, kProtocolUdp));
    if (view->key.family == 4) {
      EXPECT_EQ(ChecksumFold(ChecksumAdd(0, {datagram.data(), 20})), 0);
    }
  }
}

// Summed two bytes at a time, as the checksum is defined.
uint16_t ChecksumByPairs(std::span<const uint8_t> bytes, size_t split) {
  uint64_t sum = 0;
  // Pairing starts anew with each part, and a lone last byte counts as the high half of a word.
  // Seven bytes of 0xff give three words 0xffff and one 0xff00.
  auto add = [&](std::span<const uint8_t> part) {
    for (size_t i = 0; i < part.size(); i += 2) {
      sum += uint32_t{part[i]} << 8 | (i + 1 < part.size() ? part[i + 1] : 0);
    }
  };
  // `split` must be even, or the first part would end in a padded byte and the pairs would no
  // longer match those of the unbroken data.
  add(bytes.first(split));
  add(bytes.subspan(split));
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

TEST(ChecksumTest, MatchesTheSumOfBytePairsAtEveryLengthAndSplit) {
  // All ones forces a carry out of every word; the pattern sets each byte apart.
  for (const uint8_t fill : {uint8_t{0xff}, uint8_t{0x00}, uint8_t{0x5a}}) {
    // The lengths lie on both sides of 8 and 16, include odd ones that leave a lone byte, and end
    // at the largest 16-bit length.
    for (const size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 1441, 65535}) {
      std::vector<uint8_t> bytes(length, fill);
      if (fill == 0x5a) {
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
      }
      // Chained calls (a pseudo-header, then the segment) split at an even offset.
      for (const size_t split : {size_t{0}, length / 2 & ~size_t{1}}) {
        SCOPED_TRACE(testing::Message()
                     << "fill " << int{fill} << " length " << length << " split " << split);
        // The first sum is passed on unfolded as the start of the second, the way a
        // pseudo-header's sum feeds into its segment.
        const uint32_t sum = ChecksumAdd(ChecksumAdd(0, std::span(bytes).first(split)),
                                         std::span(bytes).subspan(split));
        EXPECT_EQ(ChecksumFold(sum), ChecksumByPairs(bytes, split));
      }
    }
  }
}

}  // namespace
}  // namespace lumitrove::ip
