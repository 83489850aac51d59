#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "broker/args.h"
#include "broker/secure_store.h"
#include "broker/tunnel_reconnect.h"
#include "broker/vpn_caller.h"

namespace lumitrove::broker {

// One request to be run outside the tunnel, on a connection of its own.
using PhysicalRequest =
    std::function<base::Result<Json>(const base::Context& ctx, const std::string& channel,
                                     const std::string& method, const Json& args)>;

// The current physical network as the application keys probes on it.
struct NetworkFacts {
  std::string identity;
  std::string transport;
};
using NetworkLookup = std::function<base::Result<NetworkFacts>()>;

// A method answered by code outside the dispatcher.
using MethodHandler = std::function<base::Result<Json>(
    const base::Context& ctx, const std::string& method, std::string_view raw_args)>;

struct DispatchDeps {
  SecureStore* store = nullptr;
  VpnCaller* vpn = nullptr;
  PhysicalRequest physical_request;
  NetworkLookup network;
  std::function<std::string()> host_name;
  // Presence: refresh after a tunnel change, and its settings method. Unset: nothing is
  // refreshed and the method is answered unsupported.
  std::function<void()> refresh_presence;
  MethodHandler configure_presence;
  // Every method of lumitrove/update. Unset: answered unsupported.
  MethodHandler update_channel;
};

// Answers one application request. Errors are user records or internal failures, which the
// request loop turns into operation_failed.
class Dispatcher {
 public:
  explicit Dispatcher(DispatchDeps deps);

  base::Result<Json> Handle(const base::Context& ctx, const std::string& channel,
                            const std::string& method, std::string_view raw_args);

  // The helper's status, or the fallback record when it gives none.
  Json Snapshot(const base::Context& ctx);
  // The helper's status as an object and whether the helper answered.
  std::pair<Json, bool> helperStatus(const base::Context& ctx);

 private:
  base::Result<Json> Vpn(const base::Context& ctx, const std::string& method,
                         std::string_view raw_args);
  base::Result<Json> Session(const base::Context& ctx, const std::string& method,
                             std::string_view raw_args);
  base::Result<Json> Device(const base::Context& ctx, const std::string& method);
  base::Result<Json> SiteRouting(const base::Context& ctx, const std::string& method,
                                 std::string_view raw_args);
  base::Result<Json> Connect(const base::Context& ctx, std::string_view raw_args);
  base::Result<Json> Disconnect(const base::Context& ctx, const std::string& method,
                                std::string_view raw_args);
  NetworkFacts Network() const;

  DispatchDeps deps_;
  TunnelReconnect reconnect_;
};

// The reply to status whenever the helper cannot give one.
Json StatusFallback();

// The helper's status, or the fallback record when it gives none.
Json StatusSnapshot(VpnCaller& vpn, const base::Context& ctx);

}  // namespace lumitrove::broker
