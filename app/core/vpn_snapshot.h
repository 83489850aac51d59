#pragma once

// One reading of the tunnel's status as the application sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/connection_diagnostics.h"
#include "app/core/network_context.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

enum class VpnConnectionStage {
  disconnected,
  preparing,
  bootstrap,
  routing,
  ready,
  connected,
  disconnecting,
  error,
};

std::string_view VpnConnectionStageName(VpnConnectionStage stage);

// What the caller of a reading knows already: the request it answers.
struct SnapshotRequest {
  bool directReply = false;  // the reply to this application's own connect
  std::optional<bool> requestedIsProbe = std::nullopt;
  std::optional<std::string> requestedProfileId = std::nullopt;
  std::optional<std::string> requestedRequestId = std::nullopt;
};

struct VpnConnectionSnapshot {
  VpnConnectionStage stage = VpnConnectionStage::disconnected;
  std::string detail;  // a Russian line for the user
  int64_t rxBytes = 0;
  int64_t txBytes = 0;
  int64_t lastHandshakeAtMillis = 0;
  std::optional<int64_t> probeLatencyMs;  // at least 1 when present
  NetworkTransportKind networkTransport = NetworkTransportKind::unknown;
  std::optional<std::string> profileId;
  std::optional<std::string> requestId;
  std::optional<bool> isProbe;
  std::optional<std::string> networkIdentity;  // never empty when present
  std::optional<int64_t> probeMeasuredAtMillis;
  bool directReply = false;
  std::optional<bool> confirmed;
  std::optional<ConnectionDiagnostics> diagnostics;  // only with the stage `error`

  // The reading of a status reply; a reply that is not a map is the disconnected snapshot,
  // whatever `request` says.
  static VpnConnectionSnapshot fromNative(const ui::Value& raw,
                                          const SnapshotRequest& request = {});

  // The fixed snapshots: counters 0, no transport, every optional field absent.
  static VpnConnectionSnapshot disconnected();
  static VpnConnectionSnapshot ProfileMissing();
  static VpnConnectionSnapshot NoTunnelModule();
  static VpnConnectionSnapshot failed(std::string detail);

  bool operator==(const VpnConnectionSnapshot&) const = default;
};

}  // namespace lumitrove::app
