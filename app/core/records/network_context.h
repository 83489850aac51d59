#pragma once

// The physical network as the application sees it: latency probes and the probe cache are keyed
// by its identity and transport.

#include <string>
#include <string_view>

namespace lumitrove::app {

enum class NetworkTransportKind { kUnknown, kWifi, kMobile, kEthernet, kOther };

// The kind whose name equals the text trimmed and lower-cased; `unknown` for any other text.
NetworkTransportKind NetworkTransportFromWire(std::string_view text);
std::string_view NetworkTransportName(NetworkTransportKind kind);

struct PhysicalNetworkContext {
  std::string identity;  // "" when the network is not identified
  NetworkTransportKind transport = NetworkTransportKind::kUnknown;

  bool IsKnown() const {
    return !identity.empty() && identity != "unknown" &&
           transport != NetworkTransportKind::kUnknown;
  }
  bool operator==(const PhysicalNetworkContext&) const = default;
};

}  // namespace lumitrove::app
