#pragma once

// Everything the home screen asks of the native side and of the location catalogue, in one
// seam: the application hands it the real gateways, tests a scripted side.

#include <optional>
#include <string>
#include <vector>

#include "app/core/records/location_model.h"
#include "app/core/records/network_context.h"
#include "app/core/records/vpn_snapshot.h"
#include "app/screens/probing/probe_batch.h"
#include "ui/async/future.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

class HomeNativeSide {
 public:
  virtual ~HomeNativeSide() = default;

  // The tunnel's status; no time limit of its own.
  virtual ui::Future<VpnConnectionSnapshot> Status() = 0;
  // Never fails: the neutral context when the network cannot be read.
  virtual ui::Future<PhysicalNetworkContext> ReadPhysicalNetworkContext() = 0;
  // The stored probe cache; "" on any failure.
  virtual ui::Future<std::string> ReadPingCache() = 0;
  // Failures are swallowed.
  virtual ui::Future<void> WritePingCache(std::string text) = 0;
  // A failed attempt arrives as an error snapshot; other failures reach the caller.
  virtual ui::Future<VpnConnectionSnapshot> Connect(LocationModel location) = 0;
  virtual ui::Future<VpnConnectionSnapshot> Disconnect() = 0;
  // The locations of the current profile library, in library order.
  virtual ui::Future<std::vector<LocationModel>> FetchLocations() = 0;
  // The reply to one batch, or nothing on any failure (the batch is then cancelled).
  virtual ui::Future<std::optional<ui::Value>> ProbeLocations(PingBatchRequest request) = 0;
  // Stops a running batch; failures are ignored.
  virtual ui::Future<void> CancelProbe(std::string request_id) = 0;
  virtual std::string NewRequestId() = 0;
};

}  // namespace lumitrove::app
