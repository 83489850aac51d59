#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/identity.h"
#include "net/links.h"
#include "net/physical.h"

namespace lumitrove::net {

// The tunnel interface, which every caller excludes from discovery.
inline constexpr std::string_view kTunnelInterface = "lumitrove0";

// Where discovery reads from. The defaults read the running system; tests point root at a
// fixture tree holding proc/net/route, proc/net/ipv6_route, sys/class/net/<name>/...,
// run/systemd/resolve/resolv.conf and etc/resolv.conf, and list their own interfaces.
struct DiscoverySources {
  std::string root;  // prefix of every file path; "" for "/"
  InterfaceLister list_interfaces = ListSystemInterfaces;
};

// Describes the physical network: the default route's interface (never `excluded`, a tunnel or
// a loopback), its gateways, IPv4 source, DNS servers, transport kind and identity. Reads every
// source afresh. Errors: "physical routes unavailable", "physical interfaces unavailable",
// "no physical network".
base::Result<Physical> Discover(std::string_view excluded, const DiscoverySources& sources = {});

// The replaceable discovery step of the services.
using Discoverer = std::function<base::Result<Physical>(std::string_view excluded)>;

// The network as the application keys latency probes on it.
struct PhysicalNetworkContext {
  std::string identity;
  std::string transport;
};

struct PhysicalContextResult {
  PhysicalNetworkContext context;  // identity "" and transport "unknown" when discovery failed
  base::Status status;
};

// Discovery with the tunnel interface excluded, reduced to its context.
PhysicalContextResult PhysicalContext();
PhysicalContextResult PhysicalContext(const Discoverer& discover);

}  // namespace lumitrove::net
