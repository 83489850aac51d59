#pragma once

// Routing configuration of the namespace the calling thread is in, over rtnetlink.

#include <cstdint>
#include <span>

#include "base/result.h"

namespace lumitrove::netstack::detail {

inline constexpr uint32_t kMainTable = 254;

// Adds address/full-length prefix to the interface, without duplicate-address detection.
base::Status AddHostAddress(int ifindex, int family, std::span<const uint8_t> address);

// Adds a default route of `type` (RTN_UNICAST or RTN_LOCAL) through the interface.
base::Status AddDefaultRoute(int family, uint32_t table, uint8_t type, int ifindex);

// Adds the rule "fwmark `mark` lookup `table`".
base::Status AddFwmarkRule(int family, uint32_t mark, uint32_t table);

}  // namespace lumitrove::netstack::detail
