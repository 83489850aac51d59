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
#include "rpc/json.h"

namespace lumitrove::broker {

// One request to be run outside the tunnel, on a connection of its own.
using PhysicalRequest =
    std::function<base::Result<rpc::RawJson>(const base::Context& ctx, const std::string& channel,
                                             const std::string& method, const rpc::RawJson& args)>;

// The current physical network as the application keys probes on it.
struct NetworkFacts {
  std::string identity;
  std::string transport;
};
using NetworkLookup = std::function<base::Result<NetworkFacts>()>;

// A method answered by code outside the dispatcher.
using MethodHandler = std::function<base::Result<rpc::RawJson>(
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

// Answers one application request with the JSON text of its result. Errors are user records
// or internal failures, which the request loop turns into operation_failed.
class Dispatcher {
 public:
  explicit Dispatcher(DispatchDeps deps);

  base::Result<rpc::RawJson> Handle(const base::Context& ctx, const std::string& channel,
                                    const std::string& method, std::string_view raw_args);

  // The helper's status, or the fallback record when it gives none.
  rpc::RawJson Snapshot(const base::Context& ctx);
  // The helper's status as an object and whether the helper answered.
  std::pair<rpc::RawJson, bool> HelperStatus(const base::Context& ctx);

 private:
  base::Result<rpc::RawJson> Vpn(const base::Context& ctx, const std::string& method,
                                 std::string_view raw_args);
  base::Result<rpc::RawJson> Session(const base::Context& ctx, const std::string& method,
                                     std::string_view raw_args);
  base::Result<rpc::RawJson> Device(const base::Context& ctx, const std::string& method);
  base::Result<rpc::RawJson> SiteRouting(const base::Context& ctx, const std::string& method,
                                         std::string_view raw_args);
  base::Result<rpc::RawJson> Connect(const base::Context& ctx, std::string_view raw_args);
  base::Result<rpc::RawJson> Disconnect(const base::Context& ctx, const std::string& method,
                                        std::string_view raw_args);
  NetworkFacts Network() const;

  DispatchDeps deps_;
  TunnelReconnect reconnect_;
};

// The reply to status whenever the helper cannot give one: the reset record.
rpc::RawJson StatusFallback();

// The helper's status as it answered it, or the fallback record when it gives none.
rpc::RawJson StatusSnapshot(VpnCaller& vpn, const base::Context& ctx);

}  // namespace lumitrove::broker
