#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "ip/ip_address.h"

namespace lumitrove::net {

// The synthetic address space: addresses that stand for domains sent past the tunnel. It is the
// same in every program of the system, and no real host is ever reached at one of them.
//   IPv4 198.18.0.0/15, IPv6 fd7a:115c:a1e0::/96.
// A domain holds an index 1..65534; its addresses are the range bases plus the index.
ip::IpPrefix FakeIPv4Range();
ip::IpPrefix FakeIPv6Range();

inline constexpr std::uint32_t kMinFakeIndex = 1;
inline constexpr std::uint32_t kMaxFakeIndex = 65534;

// True when the address lies in either range, tested as written: an IPv4-mapped IPv6 address or
// a zoned IPv6 address is inside neither.
bool IsFake(const ip::IpAddress& address);

struct FakeAddressPair {
  ip::IpAddress v4;
  ip::IpAddress v6;
};

// The two addresses of an index; "invalid fake index" outside 1..65534.
base::Result<FakeAddressPair> FakeAddresses(std::uint32_t index);

// The offset of an address from the base of its range (a 17-bit number for IPv4, the last 32 bits
// for IPv6), or nullopt when the address is not IsFake(). The offset may lie outside 1..65534;
// deciding which offsets lead to a domain is the caller's.
std::optional<std::uint32_t> FakeIndex(const ip::IpAddress& address);

}  // namespace lumitrove::net
