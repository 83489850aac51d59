#pragma once

// A native side for the home screen's tests: every call is logged, and answered either from the
// plain fields below or, when a test sets the matching handler, by that handler (which may hand
// out a future the test completes later).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/home/home_native_side.h"

namespace lumitrove::app::testing {

// A reply to `batch` in which every target answered with `latency_ms` (or the latency listed for
// it), measured at `measured`.
ui::Value ReachableReply(const PingBatchRequest& batch, Instant measured, int64_t latency_ms = 20,
                         const std::map<std::string, int64_t>& latency_by_id = {});

class ScriptedHomeSide : public HomeNativeSide {
 public:
  ui::Future<VpnConnectionSnapshot> Status() override;
  ui::Future<PhysicalNetworkContext> ReadPhysicalNetworkContext() override;
  ui::Future<std::string> ReadPingCache() override;
  ui::Future<void> WritePingCache(std::string text) override;
  ui::Future<VpnConnectionSnapshot> Connect(LocationModel location) override;
  ui::Future<VpnConnectionSnapshot> Disconnect() override;
  ui::Future<std::vector<LocationModel>> FetchLocations() override;
  ui::Future<std::optional<ui::Value>> ProbeLocations(PingBatchRequest request) override;
  ui::Future<void> CancelProbe(std::string request_id) override;
  std::string NewRequestId() override;

  // How many calls of `name` ("status", "connect", ...) were made.
  int count(const std::string& name) const;

  VpnConnectionSnapshot status_reply = VpnConnectionSnapshot::Disconnected();
  std::function<ui::Future<VpnConnectionSnapshot>()> on_status;
  PhysicalNetworkContext context{"net-1", NetworkTransportKind::kWifi};
  std::string cache_text;
  std::vector<LocationModel> catalogue;
  std::function<ui::Future<std::vector<LocationModel>>()> on_fetch;
  std::function<ui::Future<VpnConnectionSnapshot>(LocationModel)> on_connect;
  std::function<ui::Future<VpnConnectionSnapshot>()> on_disconnect;
  // Default: every target reachable at 20 ms, measured now.
  std::function<ui::Future<std::optional<ui::Value>>(PingBatchRequest)> on_probe;

  std::vector<std::string> calls;
  std::vector<LocationModel> connected;
  std::vector<PingBatchRequest> batches;
  std::vector<std::string> cancelled;
  std::vector<std::string> written_caches;

 private:
  int request_counter_ = 0;
};

}  // namespace lumitrove::app::testing
