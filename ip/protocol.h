#pragma once

// The IP protocol numbers the data path tells apart.

#include <cstdint>

namespace lumitrove::ip {

inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolIcmpv6 = 58;

}  // namespace lumitrove::ip
