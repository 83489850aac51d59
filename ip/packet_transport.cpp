/*
 * Finds the transport protocol and payload of a raw IP packet, choosing the family by the version
 * in its first four bits. IPv4 gets there through its header length, IPv6 by walking the extension
 * headers, whose reason for stopping becomes an error text. The payload returned is a view into
 * the caller's bytes, so it is valid only as long as they are.
 */
#include "ip/packet_transport.h"

#include <cstddef>

#include "ip/headers.h"

namespace lumitrove::ip {
namespace {

using base::Error;

base::Result<TransportPayload> Ipv6Transport(std::span<const std::uint8_t> packet) {
  if (packet.size() < kIpv6HeaderLength) return Error("short IPv6 packet");
  const size_t end = Ipv6TotalLength(packet.data());
  if (packet.size() < end) return Error("invalid IPv6 length");
  const Ipv6Walk walk = WalkIpv6Headers(packet, end);
  switch (walk.stop) {
    case Ipv6Walk::Stop::kTransport:
      // The payload ends where the IP header says the packet ends, so trailing bytes in the buffer
      // are left out.
      return TransportPayload{walk.protocol, packet.subspan(walk.offset, end - walk.offset)};
    case Ipv6Walk::Stop::kShortExtension:
      return Error("short IPv6 extension");
    case Ipv6Walk::Stop::kShortFragment:
      return Error("short IPv6 fragment");
    case Ipv6Walk::Stop::kShortAh:
      return Error("short IPv6 AH");
    case Ipv6Walk::Stop::kPastEnd:
      return Error("invalid IPv6 extension");
    case Ipv6Walk::Stop::kTooMany:
      break;
  }
  return Error("too many IPv6 extensions");
}

}  // namespace

base::Result<TransportPayload> PacketTransport(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return Error("empty IP packet");
  switch (packet[0] >> 4) {
    case 4: {
      if (packet.size() < kIpv4HeaderMin) return Error("short IPv4 packet");
      const size_t header = Ipv4HeaderLength(packet.data());
      const size_t total = Ipv4TotalLength(packet.data());
      // Together these keep `total - header` from going negative and the view inside the buffer.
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
