/*
 * Stands in for the native side by noting a call's name in calls, and its argument where there is
 * one, before answering. A handler that is set then supplies the future as it is; otherwise the
 * answer is a ready future made from the public fields or a fixed success. Because the noting
 * comes first, a call whose handler leaves its future pending still shows in the log.
 */
#include "app/screens/testing/scripted_home_side.h"

#include <algorithm>

#include "ui/async/scheduler.h"

namespace lumitrove::app::testing {

ui::Value ReachableReply(const PingBatchRequest& batch, Instant measured, int64_t latency_ms,
                         const std::map<std::string, int64_t>& latency_by_id) {
  ui::ValueList results;
  for (const LocationModel& location : batch.locations) {
    // With latency_ms 20 and {"de": 45}, "de" reports 45 and the other targets 20; a listed id
    // outside the batch adds no result.
    auto listed = latency_by_id.find(location.profile_id);
    results.emplace_back(ui::ValueMap{
        {"profileId", location.profile_id},
        {"configFingerprint",
         location.config_fingerprint ? ui::Value(*location.config_fingerprint) : ui::Value()},
        {"status", "reachable"},
        {"latencyMs", listed == latency_by_id.end() ? latency_ms : listed->second},
        {"measuredAtMillis", MillisSinceEpoch(measured)},
    });
  }
  return ui::ValueMap{
      {"requestId", batch.request_id},
      {"networkIdentity", batch.context.identity},
      {"networkTransport", NetworkTransportName(batch.context.transport)},
      {"method", "icmp"},
      {"results", std::move(results)},
  };
}

int ScriptedHomeSide::count(const std::string& name) const {
  // Names match whole, so "connect" does not count "disconnect"; an unknown name gives 0.
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

ui::Future<VpnConnectionSnapshot> ScriptedHomeSide::Status() {
  calls.push_back("status");
  if (on_status) return on_status();
  return ui::MakeReadyFuture(status_reply);
}

ui::Future<PhysicalNetworkContext> ScriptedHomeSide::ReadPhysicalNetworkContext() {
  calls.push_back("physicalNetworkContext");
  return ui::MakeReadyFuture(context);
}

ui::Future<std::string> ScriptedHomeSide::ReadPingCache() {
  calls.push_back("readPingCache");
  return ui::MakeReadyFuture(cache_text);
}

ui::Future<void> ScriptedHomeSide::WritePingCache(std::string text) {
  calls.push_back("writePingCache");
  // The text is kept apart from cache_text, so a later ReadPingCache does not return it.
  written_caches.push_back(std::move(text));
  return ui::MakeReadyFuture();
}

ui::Future<VpnConnectionSnapshot> ScriptedHomeSide::Connect(LocationModel location) {
  calls.push_back("connect");
  // Copied here, since the handler's call below moves the location away.
  connected.push_back(location);
  if (on_connect) return on_connect(std::move(location));
  // status_reply stays as it was, so a later Status() does not report this connection by itself.
  VpnConnectionSnapshot snapshot;
  snapshot.stage = VpnConnectionStage::kConnected;
  snapshot.detail = "Подключено";
  snapshot.profile_id = location.profile_id;
  snapshot.direct_reply = true;
  return ui::MakeReadyFuture(snapshot);
}

ui::Future<VpnConnectionSnapshot> ScriptedHomeSide::Disconnect() {
  calls.push_back("disconnect");
  if (on_disconnect) return on_disconnect();
  return ui::MakeReadyFuture(VpnConnectionSnapshot::Disconnected());
}

ui::Future<std::vector<LocationModel>> ScriptedHomeSide::FetchLocations() {
  calls.push_back("fetchLocations");
  if (on_fetch) return on_fetch();
  return ui::MakeReadyFuture(catalogue);
}

ui::Future<std::optional<ui::Value>> ScriptedHomeSide::ProbeLocations(PingBatchRequest request) {
  calls.push_back("probeLocations");
  batches.push_back(request);
  if (on_probe) return on_probe(std::move(request));
  // Read at the time of the call, from the current scheduler's clock rather than the system's.
  const Instant now =
      std::chrono::time_point_cast<std::chrono::microseconds>(ui::CurrentClock().WallNow());
  return ui::MakeReadyFuture(std::optional<ui::Value>(ReachableReply(request, now)));
}

ui::Future<void> ScriptedHomeSide::CancelProbe(std::string request_id) {
  calls.push_back("cancelProbe");
  // Only the id is recorded; a future that on_probe handed out is not completed here.
  cancelled.push_back(std::move(request_id));
  return ui::MakeReadyFuture();
}

// Ids run "req-1", "req-2" within one object, and this call is not logged.
std::string ScriptedHomeSide::NewRequestId() { return "req-" + std::to_string(++request_counter_); }

}  // namespace lumitrove::app::testing
