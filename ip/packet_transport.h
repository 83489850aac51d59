#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "ip/protocol.h"

namespace lumitrove::ip {

struct TransportPayload {
  std::uint8_t protocol = 0;
  std::span<const std::uint8_t> payload;  // within the packet
};

// The transport protocol of a raw IPv4 or IPv6 packet and the bytes it carries, found by walking
// at most 16 IPv6 extension headers. Fragments are not reassembled: a fragment is classified by
// the protocol its headers name. Errors: "empty IP packet", "short IPv4 packet",
// "invalid IPv4 length", "short IPv6 packet", "invalid IPv6 length", "short IPv6 extension",
// "short IPv6 fragment", "short IPv6 AH", "invalid IPv6 extension", "too many IPv6 extensions",
// "invalid IP version".
base::Result<TransportPayload> PacketTransport(std::span<const std::uint8_t> packet);

}  // namespace lumitrove::ip
