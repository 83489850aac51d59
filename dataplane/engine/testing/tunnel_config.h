#pragma once

// The smallest tunnel configuration the engine accepts, for tests that build the engine.

#include <string>

#include "dataplane/engine/engine_config.h"

namespace lumitrove::engine::testing {

// One IPv4 address and one tunnel name server; the site map journal lives at `mapping_path`.
inline Config MinimalTunnelConfig(const std::string& mapping_path) {
  Config c;
  c.version = 1;
  c.mtu = 1420;
  c.addresses = {"10.9.0.2/32"};
  c.tunnel_dns = {"10.9.0.1"};
  c.mapping_path = mapping_path;
  return c;
}

}  // namespace lumitrove::engine::testing
