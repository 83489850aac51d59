/*
 * Converts between an index and its pair of addresses by adding the index to each range's base and
 * subtracting it again. FakeIndex relies on IsFake having matched the prefix first, and accepts
 * offsets that FakeAddresses refuses to hand out.
 */
#include "net/synthetic.h"

#include <algorithm>

namespace lumitrove::net {
namespace {

constexpr std::uint32_t kFakeIPv4Base = 198u << 24 | 18u << 16;  // 198.18.0.0
constexpr ip::IpAddress::V6Bytes kFakeIPv6Base = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};

}  // namespace

ip::IpPrefix FakeIPv4Range() { return {ip::IpAddress::V4(kFakeIPv4Base), 15}; }

ip::IpPrefix FakeIPv6Range() { return {ip::IpAddress::V6(kFakeIPv6Base), 96}; }

bool IsFake(const ip::IpAddress& address) {
  // The mask keeps the top 15 bits, so 198.19.x.x also reduces to 198.18.0.0.
  if (address.is_v4()) return (address.v4_value() & 0xfffe0000u) == kFakeIPv4Base;
  if (!address.zone().empty()) return false;
  const ip::IpAddress::V6Bytes bytes = address.v6_bytes();
  // Twelve bytes are the 96 prefix bits; the last four are the offset.
  return std::equal(bytes.begin(), bytes.begin() + 12, kFakeIPv6Base.begin());
}

base::Result<FakeAddressPair> FakeAddresses(std::uint32_t index) {
  if (index < kMinFakeIndex || index > kMaxFakeIndex) return base::Error("invalid fake index");
  ip::IpAddress::V6Bytes v6 = kFakeIPv6Base;
  // An index of at most 65534 fits two bytes, so bytes 12 and 13 stay zero: 256 gives 1 and 0,
  // which is ::100.
  v6[14] = static_cast<std::uint8_t>(index >> 8);
  v6[15] = static_cast<std::uint8_t>(index);
  return FakeAddressPair{ip::IpAddress::V4(kFakeIPv4Base + index), ip::IpAddress::V6(v6)};
}

std::optional<std::uint32_t> FakeIndex(const ip::IpAddress& address) {
  if (!IsFake(address)) return std::nullopt;
  if (address.is_v4()) return address.v4_value() - kFakeIPv4Base;
  const ip::IpAddress::V6Bytes b = address.v6_bytes();
  return static_cast<std::uint32_t>(b[12]) << 24 | static_cast<std::uint32_t>(b[13]) << 16 |
         static_cast<std::uint32_t>(b[14]) << 8 | b[15];
}

}  // namespace lumitrove::net
