#pragma once

// What the device's users read of it while it runs, as values: per peer the routes it carries,
// its latest handshake and its byte counters. It holds no key but the peers' public ones.

#include <cstdint>
#include <vector>

#include "dataplane/awg/allowed_ips.h"
#include "dataplane/awg/crypto.h"

namespace lumitrove::awg {

struct PeerSnapshot {
  Key public_key{};
  std::vector<IpPrefix> allowed_ips;
  int64_t last_handshake_unix_nanos = 0;  // 0 until the first handshake
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
};

struct DeviceSnapshot {
  std::vector<PeerSnapshot> peers;  // in configuration order
};

}  // namespace lumitrove::awg
