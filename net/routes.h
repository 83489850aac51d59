#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumitrove::net {

// One default route of the kernel's routing table.
struct RouteEntry {
  std::string iface;
  std::string gateway;  // dotted IPv4 or canonical IPv6 text; empty when the route has none
  std::uint32_t metric = 0;
  bool v6 = false;

  friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

// A line of /proc/net/route (or of /proc/net/ipv6_route) that is an up default route, parsed;
// nullopt for every other line.
std::optional<RouteEntry> ParseIPv4RouteLine(std::string_view line);
std::optional<RouteEntry> ParseIPv6RouteLine(std::string_view line);

// The default routes under root ("" for the running system): those of <root>/proc/net/route in
// file order, then those of <root>/proc/net/ipv6_route in file order. The IPv6 table is optional
// and left out whole when it cannot be read; an unreadable IPv4 table fails with
// "physical routes unavailable".
base::Result<std::vector<RouteEntry>> LoadRoutes(const std::string& root);

}  // namespace lumitrove::net
