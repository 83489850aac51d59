#include "app/screens/home/home_gateway_side.h"

#include <utility>

#include "app/core/request_id.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {

GatewayHomeSide::GatewayHomeSide(ui::BinaryMessenger& messenger,
                                 std::shared_ptr<const ClientRuntimeRegistry> registry,
                                 const LocalVpnServersGateway& catalogue)
    : vpn_(messenger, std::move(registry)),
      catalogue_(catalogue),
      ping_channel_(messenger, rpc::kPingChannel),
      ping_(ping_channel_) {}

ui::Future<VpnConnectionSnapshot> GatewayHomeSide::status() { return vpn_.status(); }

ui::Future<PhysicalNetworkContext> GatewayHomeSide::physicalNetworkContext() {
  return vpn_.physicalNetworkContext();
}

ui::Future<std::string> GatewayHomeSide::readPingCache() { return vpn_.readPingCache(); }

ui::Future<void> GatewayHomeSide::writePingCache(std::string text) {
  return vpn_.writePingCache(std::move(text));
}

ui::Future<VpnConnectionSnapshot> GatewayHomeSide::connect(LocationModel location) {
  return vpn_.connect(location);
}

ui::Future<VpnConnectionSnapshot> GatewayHomeSide::disconnect() { return vpn_.disconnect(); }

ui::Future<std::vector<LocationModel>> GatewayHomeSide::fetchLocations() {
  return catalogue_.fetchLocations();
}

ui::Future<std::optional<ui::Value>> GatewayHomeSide::probeLocations(PingBatchRequest request) {
  return ping_.probeLocations(std::move(request));
}

ui::Future<void> GatewayHomeSide::CancelProbe(std::string request_id) {
  return ping_.cancel(std::move(request_id));
}

std::string GatewayHomeSide::newRequestId() { return app::newRequestId(); }

}  // namespace lumitrove::app
