#pragma once

// The home screen's native side in the application: the tunnel gateway on `lumitrove/vpn`,
// the root's location catalogue and the latency probe on `lumitrove/ping`, all over one
// messenger.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/gateways/local_vpn_servers_gateway.h"
#include "app/core/gateways/native_vpn_controller.h"
#include "app/screens/home/home_native_side.h"
#include "app/screens/probing/probe_ping_controller.h"
#include "ui/engine/binary_messenger.h"
#include "ui/engine/method_channel.h"

namespace lumitrove::app {

class GatewayHomeSide final : public HomeNativeSide {
 public:
  // The messenger and the catalogue outlive this side (they live as long as the application);
  // the tunnel gateway finds the profiles to connect in `registry`.
  GatewayHomeSide(ui::BinaryMessenger& messenger,
                  std::shared_ptr<const ClientRuntimeRegistry> registry,
                  const LocalVpnServersGateway& catalogue);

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

 private:
  NativeVpnController vpn_;
  const LocalVpnServersGateway& catalogue_;
  ui::MethodChannel ping_channel_;
  NativePingController ping_;
};

}  // namespace lumitrove::app
