#pragma once

// The smallest tunnel configuration the engine accepts, for tests that build the engine.

#include <string>

#include "dataplane/engine/engine_config.h"

namespace lumitrove::engine::testing {

// One IPv4 address and one tunnel name server; the site map journal lives at `mapping_path`.
inline Config MinimalTunnelConfig(const std::string& mapping_path) {
  Config c;
  c.Version = 1;
  c.MTU = 1420;
  c.Addresses = {"10.9.0.2/32"};
  c.TunnelDNS = {"10.9.0.1"};
  c.MappingPath = mapping_path;
  return c;
}

}  // namespace lumitrove::engine::testing
