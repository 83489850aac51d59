#pragma once

// ldns's reading of a DNS message, for the sources of this library only: the one way a message
// from outside reaches ldns, after it passed the hand walk of dns_wire.h.

#include <cstdint>
#include <memory>
#include <span>

#include <ldns/ldns.h>

namespace lumitrove::net {

struct LdnsPacketFree {
  void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
using LdnsPacket = std::unique_ptr<ldns_pkt, LdnsPacketFree>;

// Null when the message fails the hand walk or ldns does not parse it.
LdnsPacket ParseDnsPacket(std::span<const std::uint8_t> message);

}  // namespace lumitrove::net
