#pragma once

// One ICMPv4 echo from the physical interface, for the latency probe.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "ip/ip_address.h"
#include "net/physical.h"

namespace lumitrove::worker {

// A raw ICMPv4 socket bound to the physical interface and its IPv4 source address.
using IcmpListener =
    std::function<base::Result<base::UniqueFd>(const base::Context&, const net::Physical&)>;

// The real listener: needs effective uid 0 and a physical network with IPv4.
base::Result<base::UniqueFd> ListenIcmp(const base::Context& ctx, const net::Physical& physical);

struct EchoOutcome {
  enum class Kind { kReply, kUnavailable, kTimeout };
  Kind kind = Kind::kTimeout;
  int64_t latency_ms = 0;  // at least 1, for kReply
};

inline constexpr std::size_t kEchoPayloadBytes = 16;

// Whether the IPv4 packet (as a raw socket reads it, IP header first) is the echo reply to the
// request with this identifier, sequence number and payload.
bool IsEchoReplyTo(const uint8_t* packet, std::size_t length, uint16_t id, uint16_t sequence,
                   const std::array<uint8_t, kEchoPayloadBytes>& payload);

// Sends one echo request to target and waits for its own reply until ctx ends. Only an echo
// reply with this request's identifier, sequence number and payload counts: a raw socket sees
// every echo reply that reaches the machine.
EchoOutcome EchoIPv4(const base::Context& ctx, const net::Physical& physical,
                     const ip::IpAddress& target, const IcmpListener& listen);

}  // namespace lumitrove::worker
