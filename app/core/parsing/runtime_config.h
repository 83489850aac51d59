#pragma once

// The runtime configuration the helper brings a tunnel up with; stored in a profile as its
// settingsPayload and sent unchanged as runtimeConfigPayload.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/parsing/json.h"

namespace lumitrove::app {

struct RuntimeConfig {
  std::string settings;  // the device's key=value settings text, ending with a line feed
  std::vector<std::string> addresses;
  std::vector<std::string> routes;
  std::vector<std::string> dns_servers;
  int64_t mtu = 1280;

  Json ToJson() const;
  // The compact JSON text, keys in the order above.
  std::string ToPayload() const;
};

}  // namespace lumitrove::app
