/*
 * Turns a loosely typed status reply into a VpnConnectionSnapshot, and builds the fixed snapshots
 * for outcomes that have no reply to read. FromNative reads member by member, so an unusable one
 * costs only its own field, which falls back to a default, to nothing or to what the
 * SnapshotRequest knows. Stage names and enumerators are tied by position: both directions index
 * rpc::kStageNames by the enumerator's value, so table and enum must keep the same order.
 */
#include "app/core/records/vpn_snapshot.h"

#include "app/core/gateways/channel_value_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

VpnConnectionSnapshot Fixed(VpnConnectionStage stage, std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

// The trimmed text of `key`, or nothing when that is empty.
std::optional<std::string> NonEmptyText(const ui::Value& raw, std::string_view key) {
  std::optional<std::string> text = MemberText(raw, key);
  if (!text) return std::nullopt;
  std::string trimmed = Trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Strict on type: the text "true" counts as absent, which lets FromNative fall back to the
// request's own flag.
std::optional<bool> Flag(const ui::Value& raw, std::string_view key) {
  const ui::Value* value = raw.Find(key);
  if (value == nullptr || value->AsBool() == nullptr) return std::nullopt;
  return *value->AsBool();
}

}  // namespace

std::string_view VpnConnectionStageName(VpnConnectionStage stage) {
  return rpc::kStageNames[static_cast<std::size_t>(stage)];
}

VpnConnectionSnapshot VpnConnectionSnapshot::Disconnected() {
  return Fixed(VpnConnectionStage::kDisconnected, rpc::kDisconnectedDetail);
}

VpnConnectionSnapshot VpnConnectionSnapshot::ProfileMissing() {
  return Fixed(VpnConnectionStage::kError, "Профиль этой локации не найден");
}

VpnConnectionSnapshot VpnConnectionSnapshot::NoTunnelModule() {
  return Fixed(VpnConnectionStage::kError, "VPN-модуль недоступен в этой сборке");
}

VpnConnectionSnapshot VpnConnectionSnapshot::Failed(std::string detail) {
  return Fixed(VpnConnectionStage::kError, std::move(detail));
}

VpnConnectionSnapshot VpnConnectionSnapshot::FromNative(const ui::Value& raw,
                                                        const SnapshotRequest& request) {
  if (raw.AsMap() == nullptr) return Disconnected();
  VpnConnectionSnapshot s;
  const std::string stage = MemberText(raw, rpc::kStatusStageKey).value_or(rpc::kDisconnectedStage);
  // An unknown name matches no entry and leaves the default kDisconnected. The comparison is
  // exact, so "Connected" and " ready" both end there.
  for (std::size_t i = 0; i < rpc::kStageNames.size(); ++i) {
    if (stage == rpc::kStageNames[i]) s.stage = static_cast<VpnConnectionStage>(i);
  }
  s.detail = MemberText(raw, rpc::kStatusDetailKey).value_or(rpc::kDisconnectedDetail);
  s.probe_latency_ms = ValueInt(raw.Find(rpc::kStatusProbeLatencyKey));
  // 0 and negative numbers mean no measurement here; 41.9 has already become 41 and stays.
  if (s.probe_latency_ms && *s.probe_latency_ms < 1) s.probe_latency_ms.reset();
  s.probe_measured_at_millis = ValueInt(raw.Find(rpc::kStatusProbeMeasuredAtKey));
  s.profile_id = NonEmptyText(raw, rpc::kStatusProfileIdKey);
  // The request only fills gaps: a reply's "p2" wins over a requested "p1", while a blank " "
  // trims to nothing and gives "p1". The network identity and `confirmed` have no such fallback.
  if (!s.profile_id) s.profile_id = request.requested_profile_id;
  s.request_id = NonEmptyText(raw, rpc::kStatusRequestIdKey);
  if (!s.request_id) s.request_id = request.requested_request_id;
  s.network_identity = NonEmptyText(raw, rpc::kStatusNetworkIdentityKey);
  s.is_probe = Flag(raw, rpc::kStatusIsProbeKey);
  if (!s.is_probe) s.is_probe = request.requested_is_probe;
  s.confirmed = Flag(raw, rpc::kStatusConfirmedKey);
  s.rx_bytes = ValueInt(raw.Find(rpc::kStatusRxBytesKey)).value_or(0);
  s.tx_bytes = ValueInt(raw.Find(rpc::kStatusTxBytesKey)).value_or(0);
  s.last_handshake_at_millis = ValueInt(raw.Find(rpc::kStatusLastHandshakeKey)).value_or(0);
  s.network_transport =
      NetworkTransportFromWire(MemberText(raw, rpc::kStatusNetworkTransportKey).value_or(""));
  // Depends on the stage settled above: a misspelt "Error" has become kDisconnected, so its
  // diagnostics are ignored.
  if (s.stage == VpnConnectionStage::kError) {
    if (const ui::Value* diagnostics = raw.Find(rpc::kStatusDiagnosticsKey)) {
      s.diagnostics = ConnectionDiagnostics::FromNative(*diagnostics);
    }
  }
  s.direct_reply = request.direct_reply;
  return s;
}

}  // namespace lumitrove::app
