#pragma once

// Readers of the IPv4, IPv6, TCP, UDP and ICMP headers and the Internet checksum. Header-only
// and allocation-free: they sit on the packet path of the device, the stacks and the engine.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "ip/protocol.h"

namespace lumitrove::ip {

inline constexpr std::size_t kIpv4HeaderMin = 20;
inline constexpr std::size_t kIpv6HeaderLength = 40;
inline constexpr std::size_t kTcpHeaderMin = 20;
inline constexpr std::size_t kUdpHeaderLength = 8;
inline constexpr std::size_t kIcmpHeaderLength = 8;
// Extension headers walked before a packet is given up on.
inline constexpr int kMaxIpv6Extensions = 16;

inline constexpr std::uint8_t kTcpFlagFin = 0x01;
inline constexpr std::uint8_t kTcpFlagSyn = 0x02;
inline constexpr std::uint8_t kTcpFlagRst = 0x04;
inline constexpr std::uint8_t kTcpFlagPsh = 0x08;
inline constexpr std::uint8_t kTcpFlagAck = 0x10;

// Network byte order.
inline std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void Store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// 4 or 6 from the first byte; anything else for an empty or other packet.
inline int IpVersion(std::span<const std::uint8_t> packet) {
  return packet.empty() ? 0 : packet[0] >> 4;
}

// IPv4: the header's own length (from IHL) and the packet's total length.
inline std::size_t Ipv4HeaderLength(const std::uint8_t* ip) { return (ip[0] & 0x0fu) * 4u; }
inline std::size_t Ipv4TotalLength(const std::uint8_t* ip) { return Load16(ip + 2); }
// IPv6: the packet's length from its payload length field.
inline std::size_t Ipv6TotalLength(const std::uint8_t* ip) {
  return kIpv6HeaderLength + Load16(ip + 4);
}

// The IP packet's own length, or 0 when the bytes do not start a well-formed IPv4 or IPv6
// packet that fits in them.
inline std::size_t PacketLength(std::span<const std::uint8_t> packet) {
  const int version = IpVersion(packet);
  if (version == 4 && packet.size() >= kIpv4HeaderMin) {
    const std::size_t total = Ipv4TotalLength(packet.data());
    return total >= kIpv4HeaderMin && total <= packet.size() ? total : 0;
  }
  if (version == 6 && packet.size() >= kIpv6HeaderLength) {
    const std::size_t total = Ipv6TotalLength(packet.data());
    return total <= packet.size() ? total : 0;
  }
  return 0;
}

// TCP header fields; `tcp` points at the header.
inline std::size_t TcpHeaderLength(const std::uint8_t* tcp) { return (tcp[12] >> 4) * 4u; }
inline std::uint32_t TcpSequence(const std::uint8_t* tcp) { return Load32(tcp + 4); }
inline std::uint8_t TcpFlags(const std::uint8_t* tcp) { return tcp[13]; }

// Where the walk of an IPv6 packet's extension headers stopped.
struct Ipv6Walk {
  enum class Stop {
    kTransport,       // `protocol` starts at `offset`
    kShortExtension,  // hop-by-hop, routing or destination options cut short
    kShortFragment,
    kShortAh,
    kPastEnd,  // the headers run past the packet
    kTooMany,  // more than kMaxIpv6Extensions
  };
  Stop stop = Stop::kTransport;
  std::uint8_t protocol = 0;
  std::size_t offset = kIpv6HeaderLength;
  bool later_fragment = false;  // a fragment header with a non-zero offset was passed
};

// Walks the extension headers of an IPv6 packet whose first `end` bytes are the packet (the
// caller has checked the fixed header and that end fits).
inline Ipv6Walk WalkIpv6Headers(std::span<const std::uint8_t> packet, std::size_t end) {
  Ipv6Walk walk;
  std::uint8_t next = packet[6];
  for (int i = 0; i <= kMaxIpv6Extensions; ++i) {
    switch (next) {
      case 0:     // hop-by-hop options
      case 43:    // routing
      case 60:    // destination options
      case 44:    // fragment
      case 51: {  // authentication
        if (i == kMaxIpv6Extensions) {
          walk.stop = Ipv6Walk::Stop::kTooMany;
          return walk;
        }
        const std::size_t at = walk.offset;
        const std::size_t need = next == 44 ? 8 : 2;
        if (end < at + need) {
          walk.stop = next == 44   ? Ipv6Walk::Stop::kShortFragment
                      : next == 51 ? Ipv6Walk::Stop::kShortAh
                                   : Ipv6Walk::Stop::kShortExtension;
          return walk;
        }
        if (next == 44) {
          walk.later_fragment |= (Load16(&packet[at + 2]) & 0xfff8) != 0;
          walk.offset += 8;
        } else if (next == 51) {
          walk.offset += (packet[at + 1] + 2u) * 4;
        } else {
          walk.offset += (packet[at + 1] + 1u) * 8;
        }
        next = packet[at];
        continue;
      }
      default:
        walk.protocol = next;
        if (end < walk.offset) walk.stop = Ipv6Walk::Stop::kPastEnd;
        return walk;
    }
  }
  walk.stop = Ipv6Walk::Stop::kTooMany;
  return walk;
}

// The Internet checksum: ChecksumAdd sums byte runs (in any pieces, each but the last of even
// length), ChecksumFold folds and inverts the sum into the field's value.
inline std::uint32_t ChecksumAdd(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
  // The ones' complement sum does not care how the bytes are grouped: whole 64-bit words are
  // summed in host order with their carries wrapped around, folded to 16 bits, and only then
  // put in network order.
  std::uint64_t wide = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, &bytes[i], sizeof word);
    wide += word;
    wide += wide < word;
  }
  while (wide >> 16) wide = (wide & 0xffff) + (wide >> 16);
  std::uint16_t folded = static_cast<std::uint16_t>(wide);
  if constexpr (std::endian::native == std::endian::little) {
    folded = static_cast<std::uint16_t>(folded >> 8 | folded << 8);
  }
  sum += folded;
  for (; i + 1 < bytes.size(); i += 2) sum += Load16(&bytes[i]);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;
  return sum;
}

inline std::uint16_t ChecksumFold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The transport checksum of the segment at transport_offset (header and payload, checksum
// field zero) over the pseudo-header of `packet`'s addresses.
inline std::uint16_t TransportChecksum(std::span<const std::uint8_t> packet,
                                       std::size_t transport_offset, std::uint8_t protocol) {
  const std::size_t length = packet.size() - transport_offset;
  std::uint32_t sum = 0;
  if ((packet[0] >> 4) == 4) {
    sum = ChecksumAdd(sum, packet.subspan(12, 8));
  } else {
    sum = ChecksumAdd(sum, packet.subspan(8, 32));
  }
  sum += protocol;
  sum += static_cast<std::uint32_t>(length >> 16) + static_cast<std::uint32_t>(length & 0xffff);
  return ChecksumFold(ChecksumAdd(sum, packet.subspan(transport_offset)));
}

}  // namespace lumitrove::ip
