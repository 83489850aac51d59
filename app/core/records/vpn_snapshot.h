#pragma once

// One reading of the tunnel's status as the application sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/records/connection_diagnostics.h"
#include "app/core/records/network_context.h"
#include "ui/engine/value.h"

namespace lumitrove::app {

enum class VpnConnectionStage {
  kDisconnected,
  kPreparing,
  kBootstrap,
  kRouting,
  kReady,
  kConnected,
  kDisconnecting,
  kError,
  // The tunnel side re-establishing a connection it had (after a change of network).
  kConnecting,
};

std::string_view VpnConnectionStageName(VpnConnectionStage stage);

// What the caller of a reading knows already: the request it answers.
struct SnapshotRequest {
  bool direct_reply = false;  // the reply to this application's own connect
  std::optional<bool> requested_is_probe = std::nullopt;
  std::optional<std::string> requested_profile_id = std::nullopt;
  std::optional<std::string> requested_request_id = std::nullopt;
};

struct VpnConnectionSnapshot {
  VpnConnectionStage stage = VpnConnectionStage::kDisconnected;
  std::string detail;  // a Russian line for the user
  int64_t rx_bytes = 0;
  int64_t tx_bytes = 0;
  int64_t last_handshake_at_millis = 0;
  std::optional<int64_t> probe_latency_ms;  // at least 1 when present
  NetworkTransportKind network_transport = NetworkTransportKind::kUnknown;
  std::optional<std::string> profile_id;
  std::optional<std::string> request_id;
  std::optional<bool> is_probe;
  std::optional<std::string> network_identity;  // never empty when present
  std::optional<int64_t> probe_measured_at_millis;
  bool direct_reply = false;
  std::optional<bool> confirmed;
  std::optional<ConnectionDiagnostics> diagnostics;  // only with the stage `error`

  // The reading of a status reply; a reply that is not a map is the disconnected snapshot,
  // whatever `request` says.
  static VpnConnectionSnapshot FromNative(const ui::Value& raw,
                                          const SnapshotRequest& request = {});

  // The fixed snapshots: counters 0, no transport, every optional field absent.
  static VpnConnectionSnapshot Disconnected();
  static VpnConnectionSnapshot ProfileMissing();
  static VpnConnectionSnapshot NoTunnelModule();
  static VpnConnectionSnapshot Failed(std::string detail);

  bool operator==(const VpnConnectionSnapshot&) const = default;
};

}  // namespace lumitrove::app
