/*
 * Takes UDP datagrams out of raw IP packets and builds the packet that answers one. ParseDnsQuery
 * looks at the ports first and makes the copying parse only for port 53; the key it returns is
 * what DnsReplyPacket later turns round. No state is kept between calls, and a parsed datagram
 * owns its bytes, so the packet buffer can be reused at once.
 */
#include "dataplane/engine/dns_packets.h"

#include <algorithm>

#include "ip/headers.h"

namespace lumitrove::engine {

std::optional<DnsDatagram> ParseDatagram(std::span<const std::uint8_t> packet) {
  const std::size_t length = ip::PacketLength(packet);
  if (length == 0) return std::nullopt;
  const std::uint8_t* p = packet.data();
  std::size_t udp = 0;
  DnsDatagram d;
  if (ip::IpVersion(packet) == 4) {
    // Neither more fragments to come nor an offset: the datagram is all here.
    if (p[9] != ip::kProtocolUdp || (ip::Load16(p + 6) & 0x3fff) != 0) return std::nullopt;
    udp = ip::Ipv4HeaderLength(p);
    // A header length under the minimum would have the ports read from inside the IP header
    // itself.
    if (udp < ip::kIpv4HeaderMin) return std::nullopt;
    d.key.family = 4;
    std::copy_n(p + 12, 4, d.key.source.begin());
    std::copy_n(p + 16, 4, d.key.destination.begin());
  } else {
    if (p[6] != ip::kProtocolUdp) return std::nullopt;
    udp = ip::kIpv6HeaderLength;
    d.key.family = 6;
    std::copy_n(p + 8, 16, d.key.source.begin());
    std::copy_n(p + 24, 16, d.key.destination.begin());
  }
  if (length < udp + ip::kUdpHeaderLength) return std::nullopt;
  const std::size_t udp_length = ip::Load16(p + udp + 4);
  // The UDP length, not the packet's, ends the message, so padding is left out: 40 bytes of IPv4
  // with a 20-byte header and a UDP length of 18 give a message of 10 bytes.
  if (udp_length < ip::kUdpHeaderLength || udp + udp_length > length) return std::nullopt;
  d.key.protocol = ip::kProtocolUdp;
  d.key.source_port = ip::Load16(p + udp);
  d.key.destination_port = ip::Load16(p + udp + 2);
  d.message.assign(p + udp + ip::kUdpHeaderLength, p + udp + udp_length);
  return d;
}

std::optional<UdpPorts> PeekUdpPorts(std::span<const std::uint8_t> packet) {
  const std::size_t length = ip::PacketLength(packet);
  if (length == 0) return std::nullopt;
  const bool v4 = ip::IpVersion(packet) == 4;
  if (packet[v4 ? 9 : 6] != ip::kProtocolUdp) return std::nullopt;
  const std::size_t udp = v4 ? ip::Ipv4HeaderLength(packet.data()) : ip::kIpv6HeaderLength;
  if (length < udp + ip::kUdpHeaderLength) return std::nullopt;
  return UdpPorts{ip::Load16(&packet[udp]), ip::Load16(&packet[udp + 2])};
}

std::optional<DnsDatagram> ParseDnsQuery(std::span<const std::uint8_t> packet) {
  // Only a first sieve: the peek does not look at fragment bits or the UDP length, which
  // ParseDatagram checks afterwards.
  const std::optional<UdpPorts> ports = PeekUdpPorts(packet);
  if (!ports || ports->destination != kDnsPort) return std::nullopt;
  return ParseDatagram(packet);
}

bool FitsDatagram(int family, std::size_t size) {
  // IPv4 counts its own header in the total length, IPv6 only what follows the fixed header.
  const std::size_t header = family == 4 ? ip::kIpv4HeaderMin : 0;
  // The largest IPv4 payload is 65507 bytes (20 + 8 + 65507 = 65535), the largest IPv6 one 65527.
  return header + ip::kUdpHeaderLength + size <= 65535;
}

std::vector<std::uint8_t> DnsReplyPacket(const ip::FlowKey& query,
                                         std::span<const std::uint8_t> message) {
  if (!FitsDatagram(query.family, message.size())) return {};
  ip::FlowKey reply = query;
  std::swap(reply.source, reply.destination);
  std::swap(reply.source_port, reply.destination_port);
  return ip::BuildUdp(reply, message);
}

}  // namespace lumitrove::engine
