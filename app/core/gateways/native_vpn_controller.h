#pragma once

// The typed gateway to the tunnel side on `lumitrove/vpn`: tunnel control and status, the
// physical network, configuration fingerprints, the probe cache and the presence settings. Each
// call reads the loosely typed reply into a record, applies its own time-out and decides which
// failures become values. The controller holds nothing but the messenger and the registry it
// finds profiles in: operations may be called on a fresh controller, and a pending operation
// does not need the controller to live.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/records/client_library.h"
#include "app/core/records/location_model.h"
#include "app/core/records/network_context.h"
#include "app/core/records/vpn_snapshot.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

class NativeVpnController {
 public:
  // The messenger outlives every operation (it lives as long as the application); `connect`
  // finds its profile in the registry.
  NativeVpnController(ui::BinaryMessenger& messenger,
                      std::shared_ptr<const ClientRuntimeRegistry> registry)
      : messenger_(&messenger), registry_(std::move(registry)) {}

  // No handler: the disconnected snapshot; every other failure reaches the caller.
  ui::Future<VpnConnectionSnapshot> Status() const;
  // Connects the location's profile under a fresh request id. A missing profile, a missing
  // tunnel module and an error record from the native side become error snapshots.
  ui::Future<VpnConnectionSnapshot> Connect(const LocationModel& location) const;
  ui::Future<VpnConnectionSnapshot> Disconnect() const;
  // An empty list makes no call; every failure reaches the caller.
  ui::Future<void> DisconnectProfiles(std::vector<std::string> ids) const;
  // Hands the subscription's device and its profile mapping to the presence reports.
  ui::Future<void> ConfigureAwg2Presence(const ClientLibrary& library) const;

  // These never fail: every failure gives their neutral value.
  // 64 lower-case hexadecimal digits of the text, or nothing (2 s).
  ui::Future<std::optional<std::string>> ConfigFingerprint(std::string text) const;
  ui::Future<std::string> ReadPingCache() const;            // "" on failure (3 s)
  ui::Future<void> WritePingCache(std::string text) const;  // failures swallowed (3 s)
  ui::Future<PhysicalNetworkContext> ReadPhysicalNetworkContext() const;  // ("", unknown) (3 s)
  ui::Future<std::string> NetworkIdentity() const;  // "" for none or "unknown"

  // No handler: `unknown`; every other failure reaches the caller.
  ui::Future<NetworkTransportKind> NetworkTransport() const;

  static std::string NewRequestId();

 private:
  ui::BinaryMessenger* messenger_;
  std::shared_ptr<const ClientRuntimeRegistry> registry_;
};

}  // namespace lumitrove::app
