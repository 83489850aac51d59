#pragma once

// Applies changed site settings to a tunnel that is up: the latest connect the application made
// is sent again with the new settings. The helper takes a connect over its connected tunnel as
// a switch, which keeps the interface, its DNS and the user's fail-closed rules in place
// throughout, so neither the user's traffic nor the system's lookups leave outside the tunnel
// while the engine is rebuilt with the new policy.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "broker/vpn_caller.h"
#include "rpc/json.h"

namespace lumitrove::broker {

class TunnelReconnect {
 public:
  // The connect arguments of the application with the site settings to apply.
  using WithSites = std::function<base::Result<rpc::RawJson>(const rpc::RawJson& connect_args)>;

  // after runs once each reconnect has been answered (presence refresh); may be empty.
  TunnelReconnect(VpnCaller& vpn, std::function<void()> after);
  ~TunnelReconnect();
  TunnelReconnect(const TunnelReconnect&) = delete;
  TunnelReconnect& operator=(const TunnelReconnect&) = delete;

  // Remembers the arguments of a connect the application sends (an object, as it came), before
  // it is sent. Like a disconnect, it overrides a reconnect not yet written to the helper, which
  // is then never sent; one already written reaches the helper first, which serves the
  // connection's requests in order, so the application's own request, later, wins.
  void Remember(const rpc::RawJson& connect_args);
  // The application asks to disconnect (before it is sent): nothing is reconnected until it
  // connects again.
  void Forget();
  // When the helper's status names the remembered connect as its connected tunnel, queues that
  // connect with the settings with_sites adds and says true. A later request replaces one still
  // queued, so only the newest settings are sent.
  bool Start(const rpc::RawJson& helper_status, const WithSites& with_sites);

 private:
  void Run();

  VpnCaller& vpn_;
  const std::function<void()> after_;
  const base::Context lifetime_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<rpc::RawJson> last_connect_;  // guarded by mu_
  std::optional<rpc::RawJson> queued_;        // guarded by mu_
  std::uint64_t overridden_ = 0;  // guarded by mu_: application requests since the start
  bool stopping_ = false;         // guarded by mu_
  std::thread worker_;
};

}  // namespace lumitrove::broker
