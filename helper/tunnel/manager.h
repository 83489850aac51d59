#pragma once

// One user's tunnel for the lifetime of the user's session: connect, status, disconnect, and a
// watcher that rebuilds the engine when the physical network changes or the engine dies.
//
// Stages: disconnected -> preparing (network being configured) -> connecting (engine starting,
// tunnel being verified) -> connected; any failed set-up step -> error, with everything the
// attempt configured undone. While connected, a network change -> connecting (recovery) ->
// connected, or error after four failed attempts (tunnel removed).
//
// Locks: op_mu_ (one connect, disconnect, recovery or close at a time), then mu_ (the state
// below). mu_ is never held while waiting for op_mu_, running a command, or starting or probing
// an engine, so Status() answers during a connect or a recovery.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "helper/tunnel/attempt_report.h"
#include "helper/tunnel/command_runner.h"
#include "helper/tunnel/connect_args.h"
#include "helper/tunnel/engine.h"
#include "helper/tunnel/net_config.h"
#include "helper/tunnel/peer_settings.h"
#include "net/discovery.h"
#include "net/physical.h"
#include "rpc/tunnel_status.h"

namespace lumitrove::tunnel {

using rpc::helper::Stage;
using rpc::helper::StatusRecord;

// The manager's replaceable steps and timings. Empty fields take the defaults of the running
// system; new_engine has none here (the helper supplies the packet engine's factory), and
// without one every engine start fails with "packet engine unavailable".
struct ManagerOptions {
  std::shared_ptr<CommandRunner> runner;                                        // ExecRunner
  net::Discoverer discover;                                                     // net::Discover
  std::function<base::Result<base::UniqueFd>(std::string_view name)> open_tun;  // persistent TUN
  EngineFactory new_engine;
  PeerLookup peer_lookup;                                     // the physical resolver
  std::function<unsigned(std::string_view name)> link_index;  // if_nametoindex
  std::function<std::int64_t()> now_millis;                   // Unix time in milliseconds
  std::chrono::milliseconds watch_interval{2000};
  std::chrono::milliseconds retry_pause{1000};
  std::chrono::milliseconds probe_limit{14000};
  int recovery_attempts = 4;
};

class Manager {
 public:
  // Starts the network watcher. state_dir is the user's private state directory.
  Manager(std::string state_dir, std::uint32_t uid, ManagerOptions options = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The error is only ever the user error `invalid_profile`; every other outcome, failures of
  // set-up included, is a status record. ctx is the session's context.
  base::Result<StatusRecord> Connect(const base::Context& ctx, const ConnectArgs& args);
  // An empty request_id always acts; another one acts only when it names the latest connect,
  // else the current record comes back with confirmed false.
  StatusRecord Disconnect(std::string_view request_id);
  // A copy, with the counters refreshed while an engine runs.
  StatusRecord Status();
  // Ends the manager for good: stops the watcher and removes any tunnel. Runs once.
  void Close();

 private:
  // switching: the attempt replaces a tunnel that is up, whose lock, interface, addresses,
  // routes, DNS and fail-closed table it took over in place.
  StatusRecord RunConnectAttempt(const base::Context& attempt, const ParsedRuntime& runtime,
                                 bool switching);
  base::Status StartEngine(const base::Context& ctx, const net::Physical& physical);
  base::Result<base::UniqueFd> ReopenLink(const base::Context& ctx);
  base::Status ReconfigureLink(const base::Context& ctx);
  base::Status RefreshFailClosed(const base::Context& ctx, const net::Physical& physical);
  // What a cleanup did: whether there was a tunnel in memory to undo, and with keep_fail_closed
  // the record of the fail-closed table it left in place (the only thing left, so that the
  // next tunnel's cleanup removes it unless that tunnel replaced it).
  struct Undone {
    bool had_tunnel = false;
    std::optional<OwnedNetState> kept_fail_closed;
  };
  Undone Cleanup(bool keep_fail_closed = false);
  void WatchNetwork();
  void CheckNetworkOnce();

  void SetStage(Stage stage, std::string detail);
  // The attempt's failure: the tunnel is undone first, so that the error stage never holds
  // a part of it. The status carries the attempt's account, failed for the reason given or, by
  // default, for the one the step it reached tells.
  StatusRecord Fail(std::string detail, std::optional<AttemptReason> reason = std::nullopt);
  StatusRecord FailContext(const base::Context& ctx, std::string detail);
  // Notes a step of the running connect attempt; nothing outside one (a recovery).
  void NoteAttempt(const std::function<void(AttemptReport&)>& note);
  void ReachedInAttempt(AttemptStage stage);
  void UpdateStatsLocked();

  // Everything one tunnel holds from its connect until it is undone. One owner, so a cleanup
  // takes all of it at once and a stage never keeps a part of an earlier tunnel.
  struct Tunnel {
    ConnectArgs args;      // without the runtime payload, whose settings are in config
    ParsedRuntime config;  // the device settings text is kept no longer than the tunnel
    base::UniqueFd lock;   // tunnel.lock while held
    std::optional<OwnedNetState> net;
    std::vector<std::string> addresses;     // on lumitrove0, as ConfigureInterface added them
    base::UniqueFd tun;                     // opened, not yet handed to an engine
    std::shared_ptr<Engine> engine;         // while connecting (once built) and connected
    std::optional<net::Physical> physical;  // the network the engine was built for
  };
  // A tunnel that is up, taken out with its engine closed; none otherwise.
  std::optional<Tunnel> TakeTunnelForSwitch();

  std::mutex op_mu_;
  std::mutex mu_;
  const std::string state_dir_;
  const std::uint32_t uid_;
  ManagerOptions options_;

  // Guarded by mu_.
  StatusRecord snapshot_;
  std::optional<base::Context> cancel_;   // the running attempt's context
  std::optional<Tunnel> tunnel_;          // in the stages preparing, connecting and connected
  std::optional<AttemptReport> attempt_;  // from a connect or recovery attempt's start to its end
  std::string intent_request_id_;

  // Guarded by op_mu_: the index lumitrove0 had when it was last fully configured. A different
  // index means the interface was deleted and created afresh, bare.
  unsigned configured_link_index_ = 0;

  std::atomic<std::uint64_t> intent_{0};
  base::Context done_;
  std::once_flag close_once_;
  std::thread watcher_;
};

}  // namespace lumitrove::tunnel
