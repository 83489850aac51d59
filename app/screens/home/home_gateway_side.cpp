/*
 * Answers the home screen's native calls by passing each one to the object that owns it.
 * Connection state, the network context and the ping cache go to the tunnel gateway, locations to
 * the borrowed catalogue, probes and their cancellation to the ping gateway. Nothing is cached or
 * translated on the way, so each future handed back is the callee's own.
 */
#include "app/screens/home/home_gateway_side.h"

#include <utility>

#include "app/core/records/request_id.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {

// Members are built in the order the class declares them, so ping_channel_ must stay declared
// before ping_, which is constructed over it.
GatewayHomeSide::GatewayHomeSide(ui::BinaryMessenger& messenger,
                                 std::shared_ptr<const ClientRuntimeRegistry> registry,
                                 const LocalVpnServersGateway& catalogue)
    : vpn_(messenger, std::move(registry)),
      catalogue_(catalogue),
      ping_channel_(messenger, rpc::kPingChannel),
      ping_(ping_channel_) {}

ui::Future<VpnConnectionSnapshot> GatewayHomeSide::Status() { return vpn_.Status(); }

ui::Future<PhysicalNetworkContext> GatewayHomeSide::ReadPhysicalNetworkContext() {
  return vpn_.ReadPhysicalNetworkContext();
}

ui::Future<std::string> GatewayHomeSide::ReadPingCache() { return vpn_.ReadPingCache(); }

ui::Future<void> GatewayHomeSide::WritePingCache(std::string text) {
  return vpn_.WritePingCache(std::move(text));
}

ui::Future<VpnConnectionSnapshot> GatewayHomeSide::Connect(LocationModel location) {
  return vpn_.Connect(location);
}

ui::Future<VpnConnectionSnapshot> GatewayHomeSide::Disconnect() { return vpn_.Disconnect(); }

ui::Future<std::vector<LocationModel>> GatewayHomeSide::FetchLocations() {
  return catalogue_.FetchLocations();
}

ui::Future<std::optional<ui::Value>> GatewayHomeSide::ProbeLocations(PingBatchRequest request) {
  return ping_.ProbeLocations(std::move(request));
}

ui::Future<void> GatewayHomeSide::CancelProbe(std::string request_id) {
  return ping_.Cancel(std::move(request_id));
}

// The app:: qualifier picks the free function; the bare name would find this method first and
// recurse without end.
std::string GatewayHomeSide::NewRequestId() { return app::NewRequestId(); }

}  // namespace lumitrove::app
