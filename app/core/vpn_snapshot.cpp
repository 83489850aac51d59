#include "app/core/vpn_snapshot.h"

#include <array>

#include "app/core/channel_value_readers.h"
#include "app/core/unicode_text.h"

namespace lumitrove::app {
namespace {

constexpr std::array<std::string_view, 8> kStageNames = {"disconnected",  "preparing", "bootstrap",
                                                         "routing",       "ready",     "connected",
                                                         "disconnecting", "error"};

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
  if (value == nullptr || value->AsBool() == nullptr) return std::nullopt;
  return *value->AsBool();
}

}  // namespace

std::string_view VpnConnectionStageName(VpnConnectionStage stage) {
  return kStageNames[static_cast<std::size_t>(stage)];
}

VpnConnectionSnapshot VpnConnectionSnapshot::disconnected() {
  return Fixed(VpnConnectionStage::disconnected, "Отключено");
}

VpnConnectionSnapshot VpnConnectionSnapshot::profileMissing() {
  return Fixed(VpnConnectionStage::error, "Профиль этой локации не найден");
}

VpnConnectionSnapshot VpnConnectionSnapshot::noTunnelModule() {
  return Fixed(VpnConnectionStage::error, "VPN-модуль недоступен в этой сборке");
}

VpnConnectionSnapshot VpnConnectionSnapshot::failed(std::string detail) {
  return Fixed(VpnConnectionStage::error, std::move(detail));
}

VpnConnectionSnapshot VpnConnectionSnapshot::fromNative(const ui::Value& raw,
                                                        const SnapshotRequest& request) {
  if (raw.AsMap() == nullptr) return disconnected();
  VpnConnectionSnapshot s;
  const std::string stage = MemberText(raw, "stage").value_or("disconnected");
  for (std::size_t i = 0; i < kStageNames.size(); ++i) {
    if (stage == kStageNames[i]) s.stage = static_cast<VpnConnectionStage>(i);
  }
  s.detail = MemberText(raw, "detail").value_or("Отключено");
  s.probeLatencyMs = ValueInt(raw.Find("probeLatencyMs"));
  if (s.probeLatencyMs && *s.probeLatencyMs < 1) s.probeLatencyMs.reset();
  s.probeMeasuredAtMillis = ValueInt(raw.Find("probeMeasuredAtMillis"));
  s.profileId = NonEmptyText(raw, "profileId");
  if (!s.profileId) s.profileId = request.requestedProfileId;
  s.requestId = NonEmptyText(raw, "requestId");
  if (!s.requestId) s.requestId = request.requestedRequestId;
  s.networkIdentity = NonEmptyText(raw, "networkIdentity");
  s.isProbe = Flag(raw, "isProbe");
  if (!s.isProbe) s.isProbe = request.requestedIsProbe;
  s.confirmed = Flag(raw, "confirmed");
  s.rxBytes = ValueInt(raw.Find("rxBytes")).value_or(0);
  s.txBytes = ValueInt(raw.Find("txBytes")).value_or(0);
  s.lastHandshakeAtMillis = ValueInt(raw.Find("lastHandshakeAtMillis")).value_or(0);
  s.networkTransport = NetworkTransportFromWire(MemberText(raw, "networkTransport").value_or(""));
  if (s.stage == VpnConnectionStage::error) {
    if (const ui::Value* diagnostics = raw.Find("diagnostics")) {
      s.diagnostics = ConnectionDiagnostics::fromNative(*diagnostics);
    }
  }
  s.directReply = request.directReply;
  return s;
}

}  // namespace lumitrove::app
