/*
 * Checks that PacketLength trusts a packet's own length field only when it fits the bytes at hand,
 * and that header fields are read and written in network byte order.
 */
#include "ip/headers.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace lumitrove::ip {
namespace {

// A packet of `size` bytes whose header gives its version and length field.
std::vector<uint8_t> Packet(int version, size_t size, uint16_t length_field) {
  std::vector<uint8_t> p(size, 0);
  if (size == 0) return p;
  // 0x45 is version 4 with a header of five 32-bit words, 20 bytes.
  p[0] = static_cast<uint8_t>(version == 4 ? 0x45 : version << 4);
  // The size checks allow packets cut before the length field without writing past the vector.
  if (version == 4 && size >= 4) Store16(&p[2], length_field);
  if (version == 6 && size >= 6) Store16(&p[4], length_field);
  return p;
}

TEST(PacketLengthTest, IsTheHeadersOwnLengthWhenItFits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    size_t want;
  };
  // The IPv4 field counts the header too, so 60 means 60 bytes. The IPv6 field counts what follows
  // the 40-byte header: 8 gives 48, and 9 gives 49, one more than the 48 bytes present.
  const Case cases[] = {
      {"IPv4 exact", Packet(4, 60, 60), 60},
      {"IPv4 with padding after it", Packet(4, 64, 60), 60},
      {"IPv4 longer than the bytes", Packet(4, 60, 61), 0},
      {"IPv4 shorter than a header", Packet(4, 60, 19), 0},
      {"IPv4 cut inside the header", Packet(4, 19, 19), 0},
      {"IPv6 exact", Packet(6, 48, 8), 48},
      {"IPv6 with padding after it", Packet(6, 50, 8), 48},
      {"IPv6 longer than the bytes", Packet(6, 48, 9), 0},
      {"IPv6 cut inside the header", Packet(6, 39, 0), 0},
      {"other version", Packet(5, 60, 60), 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PacketLength(c.packet), c.want) << c.name;
  }
}

TEST(HeaderFieldsTest, ReadAndWriteInNetworkOrder) {
  uint8_t tcp[20] = {};
  Store32(&tcp[4], 0x01020304);
  tcp[12] = 0x80;  // 8 words
  tcp[13] = kTcpFlagSyn | kTcpFlagAck;
  // The most significant byte comes first, whatever the host's own order.
  EXPECT_EQ(tcp[4], 1);
  EXPECT_EQ(tcp[7], 4);
  EXPECT_EQ(TcpSequence(tcp), 0x01020304u);
  EXPECT_EQ(TcpHeaderLength(tcp), 32u);
  EXPECT_EQ(TcpFlags(tcp), kTcpFlagSyn | kTcpFlagAck);
  Store16(&tcp[0], 0xabcd);
  EXPECT_EQ(Load16(tcp), 0xabcd);
}

}  // namespace
}  // namespace lumitrove::ip
