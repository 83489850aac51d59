/*
 * Turns a tunnel status reply, a loosely typed map, into a VpnConnectionSnapshot, and builds a few
 * fixed snapshots. Reading reports no bad input: a member that is missing or of the wrong kind
 * becomes a default, an absent optional, or the value the SnapshotRequest supplies. Stage names go
 * both ways through rpc::kStageNames, so the order of that table has to match the
 * VpnConnectionStage enumerators.
 */
#include "app/core/vpn_snapshot.h"

#include "app/core/channel_value_readers.h"
#include "app/core/unicode_text.h"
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

std::optional<bool> Flag(const ui::Value& raw, std::string_view key) {
  const ui::Value* value = raw.Find(key);
  // Only a real boolean counts. The text "true" gives nothing, which lets the caller tell "not
  // said" from false.
  if (value == nullptr || value->AsBool() == nullptr) return std::nullopt;
  return *value->AsBool();
}

}  // namespace

std::string_view VpnConnectionStageName(VpnConnectionStage stage) {
  return rpc::kStageNames[static_cast<std::size_t>(stage)];
}

VpnConnectionSnapshot VpnConnectionSnapshot::disconnected() {
  return Fixed(VpnConnectionStage::disconnected, rpc::kDisconnectedDetail);
}

VpnConnectionSnapshot VpnConnectionSnapshot::ProfileMissing() {
  return Fixed(VpnConnectionStage::error, "Профиль этой локации не найден");
}

VpnConnectionSnapshot VpnConnectionSnapshot::NoTunnelModule() {
  return Fixed(VpnConnectionStage::error, "VPN-модуль недоступен в этой сборке");
}

VpnConnectionSnapshot VpnConnectionSnapshot::failed(std::string detail) {
  return Fixed(VpnConnectionStage::error, std::move(detail));
}

VpnConnectionSnapshot VpnConnectionSnapshot::fromNative(const ui::Value& raw,
                                                        const SnapshotRequest& request) {
  // Returns before `request` is looked at, so directReply and the requested ids are not carried
  // over.
  if (raw.AsMap() == nullptr) return disconnected();
  VpnConnectionSnapshot s;
  const std::string stage = MemberText(raw, rpc::kStatusStageKey).value_or(rpc::kDisconnectedStage);
  for (std::size_t i = 0; i < rpc::kStageNames.size(); ++i) {
    // The index in the name table is the enumerator's value. A name that matches no entry, such as
    // "Connected", leaves the default `disconnected`.
    if (stage == rpc::kStageNames[i]) s.stage = static_cast<VpnConnectionStage>(i);
  }
  s.detail = MemberText(raw, rpc::kStatusDetailKey).value_or(rpc::kDisconnectedDetail);
  s.probeLatencyMs = ValueInt(raw.Find(rpc::kStatusProbeLatencyKey));
  // Keeps the rule that a present latency is at least 1: a reply of 0 or -3 becomes absent.
  if (s.probeLatencyMs && *s.probeLatencyMs < 1) s.probeLatencyMs.reset();
  s.probeMeasuredAtMillis = ValueInt(raw.Find(rpc::kStatusProbeMeasuredAtKey));
  s.profileId = NonEmptyText(raw, rpc::kStatusProfileIdKey);
  // An id of blanks counts as missing here, because NonEmptyText trims first; " " yields the
  // requested profile.
  if (!s.profileId) s.profileId = request.requestedProfileId;
  s.requestId = NonEmptyText(raw, rpc::kStatusRequestIdKey);
  if (!s.requestId) s.requestId = request.requestedRequestId;
  s.networkIdentity = NonEmptyText(raw, rpc::kStatusNetworkIdentityKey);
  s.isProbe = Flag(raw, rpc::kStatusIsProbeKey);
  if (!s.isProbe) s.isProbe = request.requestedIsProbe;
  s.confirmed = Flag(raw, rpc::kStatusConfirmedKey);
  s.rxBytes = ValueInt(raw.Find(rpc::kStatusRxBytesKey)).value_or(0);
  s.txBytes = ValueInt(raw.Find(rpc::kStatusTxBytesKey)).value_or(0);
  s.lastHandshakeAtMillis = ValueInt(raw.Find(rpc::kStatusLastHandshakeKey)).value_or(0);
  s.networkTransport =
      NetworkTransportFromWire(MemberText(raw, rpc::kStatusNetworkTransportKey).value_or(""));
  // Diagnostics sent along with another stage are dropped unread.
  if (s.stage == VpnConnectionStage::error) {
    if (const ui::Value* diagnostics = raw.Find(rpc::kStatusDiagnosticsKey)) {
      s.diagnostics = ConnectionDiagnostics::fromNative(*diagnostics);
    }
  }
  s.directReply = request.directReply;
  return s;
}

}  // namespace lumitrove::app
