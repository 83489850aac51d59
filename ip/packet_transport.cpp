#include "ip/packet_transport.h"

#include <cstddef>

namespace lumitrove::ip {
namespace {

using base::Error;

constexpr size_t kIpv4HeaderMin = 20;
constexpr size_t kIpv6Header = 40;
constexpr int kMaxIpv6Extensions = 16;

constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragment = 44;
constexpr std::uint8_t kAuthentication = 51;
constexpr std::uint8_t kDestinationOptions = 60;

size_t Be16(std::span<const std::uint8_t> p, size_t at) {
  return (static_cast<size_t>(p[at]) << 8) | p[at + 1];
}

base::Result<TransportPayload> Ipv6Transport(std::span<const std::uint8_t> packet) {
  if (packet.size() < kIpv6Header) return Error("short IPv6 packet");
  const size_t end = kIpv6Header + Be16(packet, 4);
  if (packet.size() < end) return Error("invalid IPv6 length");
  std::uint8_t next = packet[6];
  size_t offset = kIpv6Header;
  for (int i = 0; i < kMaxIpv6Extensions; ++i) {
    switch (next) {
      case kHopByHop:
      case kRouting:
      case kDestinationOptions:
        if (end < offset + 2) return Error("short IPv6 extension");
        next = packet[offset];
        offset += (static_cast<size_t>(packet[offset + 1]) + 1) * 8;
        break;
      case kFragment:
        if (end < offset + 8) return Error("short IPv6 fragment");
        next = packet[offset];
        offset += 8;
        break;
      case kAuthentication:
        if (end < offset + 2) return Error("short IPv6 AH");
        next = packet[offset];
        offset += (static_cast<size_t>(packet[offset + 1]) + 2) * 4;
        break;
      default:
        if (end < offset) return Error("invalid IPv6 extension");
        return TransportPayload{next, packet.subspan(offset, end - offset)};
    }
  }
  // The last header walked may have been the transport one.
  if (next != kHopByHop && next != kRouting && next != kDestinationOptions && next != kFragment &&
      next != kAuthentication) {
    if (end < offset) return Error("invalid IPv6 extension");
    return TransportPayload{next, packet.subspan(offset, end - offset)};
  }
  return Error("too many IPv6 extensions");
}

}  // namespace

base::Result<TransportPayload> packetTransport(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return Error("empty IP packet");
  switch (packet[0] >> 4) {
    case 4: {
      if (packet.size() < kIpv4HeaderMin) return Error("short IPv4 packet");
      const size_t header = static_cast<size_t>(packet[0] & 0x0f) * 4;
      const size_t total = Be16(packet, 2);
      if (header < kIpv4HeaderMin || packet.size() < header || total < header ||
          packet.size() < total) {
        return Error("invalid IPv4 length");
      }
      return TransportPayload{packet[9], packet.subspan(header, total - header)};
    }
    case 6:
      return Ipv6Transport(packet);
    default:
      return Error("invalid IP version");
  }
}

}  // namespace lumitrove::ip
