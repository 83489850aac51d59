#pragma once

// DNS over UDP at packet level: a query to port 53 read from the local TUN is taken out of the
// packet as it is and its answer written back as one packet, with no stack, socket or flow in
// between, so that a query crosses no more threads than any packet does.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ip/packet.h"
#include "net/dns_message.h"

namespace lumitrove::engine {

inline constexpr std::uint16_t kDnsPort = 53;

// One UDP datagram with its addresses: source is the sender, destination where it went.
struct DnsDatagram {
  ip::FlowKey key;
  net::DnsMessage message;  // the UDP payload
};

struct UdpPorts {
  std::uint16_t source = 0;
  std::uint16_t destination = 0;
};

// The ports of a UDP packet, read without a copy so that most packets pass on at once;
// nullopt for any other packet or one too short for its headers.
std::optional<UdpPorts> PeekUdpPorts(std::span<const std::uint8_t> packet);

// An unfragmented UDP datagram whose IP and UDP lengths agree, with its payload; nullopt for
// any other packet. IPv6 only without extension headers: anything else takes the stack's way,
// which reassembles and walks them.
std::optional<DnsDatagram> ParseDatagram(std::span<const std::uint8_t> packet);

// The same for a datagram to port 53, a query for the proxy.
std::optional<DnsDatagram> ParseDnsQuery(std::span<const std::uint8_t> packet);

// Whether a UDP payload of `size` bytes fits one IPv4 (family 4) or IPv6 packet.
bool FitsDatagram(int family, std::size_t size);

// The packet that answers `query` (its key) with `message`: from the address and port the
// query went to, back to its sender; empty when the message does not fit one datagram (as a
// socket refuses to send it).
std::vector<std::uint8_t> DnsReplyPacket(const ip::FlowKey& query,
                                         std::span<const std::uint8_t> message);

}  // namespace lumitrove::engine
