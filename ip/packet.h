#pragma once

// Just enough IP parsing and building for the stack's own decisions: which packets open a
// TCP attempt or a UDP flow, and the reset or port-unreachable answer to one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ip/headers.h"

namespace lumitrove::ip {

// A flow's 4-tuple as the client sent it: source is the client, destination the address it
// asked for. IPv4 addresses use the first four bytes.
struct FlowKey {
  uint8_t family = 0;  // 4 or 6
  uint8_t protocol = 0;
  std::array<uint8_t, 16> source{};
  std::array<uint8_t, 16> destination{};
  uint16_t source_port = 0;
  uint16_t destination_port = 0;

  bool operator==(const FlowKey&) const = default;
};

struct FlowKeyHash {
  size_t operator()(const FlowKey& key) const;
};

// The transport header of a packet, when the packet carries one (fragments after the first
// do not).
struct TransportView {
  FlowKey key;
  size_t network_header_length = 0;  // offset of the transport header
  uint8_t tcp_flags = 0;             // TCP only
  uint32_t tcp_sequence = 0;         // TCP only
};

std::optional<TransportView> ParseTransport(std::span<const uint8_t> packet);

// The destination is multicast (224.0.0.0/4 or ff00::/8).
bool IsMulticastDestination(std::span<const uint8_t> packet);

// The RST|ACK a closed port gives to the SYN in `syn`.
std::vector<uint8_t> BuildResetForSyn(std::span<const uint8_t> syn, const TransportView& view);

// A UDP datagram from key.source:source_port to key.destination:destination_port carrying
// `payload`, with its checksums (key.protocol is not looked at).
std::vector<uint8_t> BuildUdp(const FlowKey& key, std::span<const uint8_t> payload);

// ICMP (or ICMPv6) port unreachable for `datagram`, quoting as much of it as the rules allow.
std::vector<uint8_t> BuildPortUnreachable(std::span<const uint8_t> datagram,
                                          const TransportView& view);

}  // namespace lumitrove::ip
