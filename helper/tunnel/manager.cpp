/*
 * Brings a tunnel up, watches the physical network under it and takes it down again. Connect
 * prepares the interface, fail-closed table, routes and DNS in that order, then StartEngine puts
 * the packet engine on the TUN device and checks it with a probe; a watcher thread repeats that
 * last part when the uplink changes or the engine dies. Connect, Disconnect and recovery run one
 * at a time under op_mu_, while mu_ guards the shared tunnel, status and attempt report for short
 * moments and is taken after op_mu_. A new request raises intent_ and cancels the running
 * operation before it waits for op_mu_, so long work gives way to the latest request.
 */
#include "helper/tunnel/manager.h"

#include <net/if.h>

#include <algorithm>

#include "base/log.h"
#include "helper/tunnel/messages.h"
#include "helper/tunnel/state_files.h"
#include "helper/tunnel/tun_device.h"
#include "net/dialer.h"
#include "rpc/wire_names.h"

namespace lumitrove::tunnel {

using base::Context;
using base::Error;
using base::Result;
using base::UniqueFd;

namespace {

constexpr std::chrono::seconds kTeardownLimit{30};
// Allowance for a handshake the engine made between its start and the moment StartEngine takes its
// reference time.
constexpr std::int64_t kHandshakeSlackMillis = 2000;

void TunnelLog(std::string_view text) { base::Log("lumitrove tunnel: " + std::string(text)); }

// Fills in the hooks the caller left empty and keeps those it set, so each can be replaced on its
// own.
ManagerOptions WithDefaults(ManagerOptions options) {
  if (!options.runner) options.runner = std::make_shared<ExecRunner>();
  if (!options.discover) {
    options.discover = [](std::string_view excluded) { return net::Discover(excluded); };
  }
  if (!options.open_tun) {
    options.open_tun = [](std::string_view name) { return OpenPersistentTun(name); };
  }
  if (!options.new_engine) {
    // The descriptor is taken by value and closes when the call returns, which keeps the factory's
    // rule that a failure leaves the TUN device closed.
    options.new_engine = [](const engine::Config&, const std::string&, UniqueFd, Protector,
                            const net::Physical&) -> Result<std::unique_ptr<Engine>> {
      return Error("packet engine unavailable");
    };
  }
  if (!options.peer_lookup) options.peer_lookup = PhysicalPeerLookup();
  if (!options.link_index) {
    // if_nametoindex gives 0 when there is no such interface.
    options.link_index = [](std::string_view name) {
      return ::if_nametoindex(std::string(name).c_str());
    };
  }
  if (!options.now_millis) {
    // Wall-clock time, because StartEngine compares it with the peers' handshake times, which
    // count from the Unix epoch.
    options.now_millis = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  return options;
}

}  // namespace

Manager::Manager(std::string state_dir, std::uint32_t uid, ManagerOptions options)
    : state_dir_(std::move(state_dir)),
      uid_(uid),
      options_(WithDefaults(std::move(options))),
      snapshot_(StatusRecord::Reset()),
      done_(Context().WithCancel()) {
  // Started in the body, when the members set up in the initializer list, which the thread reads,
  // are ready.
  watcher_ = std::thread([this] { WatchNetwork(); });
}

Manager::~Manager() { Close(); }

void Manager::Close() {
  std::call_once(close_once_, [this] {
    // The order matters: done_ ends the watcher's sleep, Disconnect then cancels a connect or
    // recovery in progress, and the join comes last. Joining first would wait for a recovery to
    // run its course. The empty request id matches whatever request is current.
    done_.Cancel();
    (void)Disconnect("");
    if (watcher_.joinable()) watcher_.join();
  });
}

// ---- status ----

void Manager::SetStage(Stage stage, std::string detail) {
  std::lock_guard lock(mu_);
  snapshot_.stage = stage;
  snapshot_.detail = std::move(detail);
}

// The network is undone before the error shows in the status, and the fail-closed table goes with
// it, since Cleanup is called without keeping it. The report is dropped once its diagnostics are
// copied, so a later failure cannot carry them. mu_ is released before Status, which takes it
// itself.
StatusRecord Manager::Fail(std::string detail, std::optional<AttemptReason> reason) {
  Cleanup();
  {
    std::lock_guard lock(mu_);
    snapshot_.stage = Stage::kError;
    snapshot_.detail = std::move(detail);
    if (attempt_) snapshot_.diagnostics = attempt_->Failed(reason, options_.now_millis());
    attempt_.reset();
  }
  return Status();
}

// Tells a cancelled attempt from a failed one: after a cancel the result is a plain disconnected
// status with no diagnostics, otherwise it goes through Fail.
StatusRecord Manager::FailContext(const Context& ctx, std::string detail) {
  if (ctx.Done()) {
    Cleanup();
    {
      std::lock_guard lock(mu_);
      attempt_.reset();
    }
    SetStage(Stage::kDisconnected, rpc::kDisconnectedDetail);
    return Status();
  }
  return Fail(std::move(detail));
}

// The callback runs with mu_ held, so it must not call a method that takes mu_. With no attempt
// being accounted for it does nothing.
void Manager::NoteAttempt(const std::function<void(AttemptReport&)>& note) {
  std::lock_guard lock(mu_);
  if (attempt_) note(*attempt_);
}

void Manager::ReachedInAttempt(AttemptStage stage) {
  const std::int64_t now = options_.now_millis();
  NoteAttempt([&](AttemptReport& report) { report.Reached(stage, now); });
}

// Counters are read from the engine on demand; without an engine, as during a recovery, the last
// recorded ones are returned.
StatusRecord Manager::Status() {
  std::lock_guard lock(mu_);
  if (tunnel_ && tunnel_->engine) UpdateStatsLocked();
  return snapshot_;
}

// The caller holds mu_ and has checked that tunnel_ and its engine exist. Traffic is summed over
// the peers and the latest handshake wins: peers with 100 and 50 received bytes give rx 150. Times
// go from nanoseconds to milliseconds, so 1'700'000'000'500'000'000 becomes 1'700'000'000'500.
void Manager::UpdateStatsLocked() {
  const awg::DeviceSnapshot device = tunnel_->engine->Snapshot();
  std::uint64_t rx = 0, tx = 0;
  std::int64_t handshake_nanos = 0;
  for (const awg::PeerSnapshot& peer : device.peers) {
    rx += peer.rx_bytes;
    tx += peer.tx_bytes;
    handshake_nanos = std::max(handshake_nanos, peer.last_handshake_unix_nanos);
  }
  snapshot_.rx_bytes = rx;
  snapshot_.tx_bytes = tx;
  // Before the first handshake the record keeps the time it had.
  if (handshake_nanos >= 1'000'000'000)
    snapshot_.last_handshake_at_millis = handshake_nanos / 1'000'000;
}

// ---- connect ----

Result<StatusRecord> Manager::Connect(const Context& ctx, const ConnectArgs& args) {
  // Bad arguments are turned down before the intent is raised, so they leave a running tunnel or
  // attempt untouched.
  if (base::Status limits = CheckConnectLimits(args); !limits) return limits.error();
  Result<ParsedRuntime> runtime = ParseRuntime(args.runtime_config_payload);
  if (!runtime) return InvalidRuntimeConfig();
  if (ctx.Done() || done_.Done()) return StatusRecord::Reset();

  std::uint64_t my_intent = 0;
  {
    std::lock_guard lock(mu_);
    // Raised and cancelled before waiting for op_mu_: its holder may be deep in a probe or a
    // command, and this is what makes it stop early.
    my_intent = ++intent_;
    intent_request_id_ = args.request_id;
    if (cancel_) cancel_->Cancel();
  }
  std::lock_guard op(op_mu_);
  // Several requests may have queued on op_mu_, and the latest one goes on. If intents 4 and 5
  // both wait, 4 finds intent_ at 5 and returns the current status without touching the network.
  if (intent_.load() != my_intent || ctx.Done()) return Status();
  if (done_.Done()) return StatusRecord::Reset();
  // A switch over a tunnel that is up keeps its interface, addresses, routes, DNS and
  // fail-closed table in place, as a recovery does, and changes only what the new configuration
  // changes: until the new engine answers, the system's lookups still go to the tunnel's
  // resolver (and wait), never to the physical network's. A failed switch removes it all, as a
  // failed connect does.
  std::optional<Tunnel> previous = TakeTunnelForSwitch();
  // Otherwise a fail-closed table that is in place stays until the new attempt replaces it in
  // one `nft` transaction.
  std::optional<OwnedNetState> kept;
  if (!previous) kept = Cleanup(/*keep_fail_closed=*/true).kept_fail_closed;

  const Context attempt = ctx.WithCancel();
  {
    std::lock_guard lock(mu_);
    cancel_ = attempt;
    // A newer request that came in since the check above found nothing to cancel yet.
    if (intent_.load() != my_intent) attempt.Cancel();
    tunnel_.emplace();
    tunnel_->args = args;
    // The parsed form in config is what later steps and recoveries read, so the raw text is not
    // kept.
    tunnel_->args.runtime_config_payload.clear();
    tunnel_->config = *runtime;
    // Kept or inherited state is recorded as this tunnel's own at once, so that any failure from
    // here on is undone by Cleanup.
    tunnel_->net = std::move(kept);
    if (previous) {
      tunnel_->lock = std::move(previous->lock);
      tunnel_->net = std::move(previous->net);
      tunnel_->addresses = std::move(previous->addresses);
    }
    snapshot_ = StatusRecord::Reset();
    snapshot_.profile_id = args.profile_id;
    snapshot_.request_id = args.request_id;
    snapshot_.is_probe = args.is_probe;
    snapshot_.stage = Stage::kPreparing;
    snapshot_.detail = messages::kPreparing;
    attempt_.emplace(args.profile_id, my_intent, options_.now_millis());
  }
  return RunConnectAttempt(attempt, *runtime, previous.has_value());
}

// Hands over the running tunnel with its engine closed, or nothing unless the tunnel has an
// engine, a named link and DNS in place. A half-built tunnel therefore takes the ordinary path
// through Cleanup.
std::optional<Manager::Tunnel> Manager::TakeTunnelForSwitch() {
  std::optional<Tunnel> tunnel;
  {
    std::lock_guard lock(mu_);
    if (!tunnel_ || !tunnel_->engine || !tunnel_->net || tunnel_->net->link.empty() ||
        !tunnel_->net->dns) {
      return std::nullopt;
    }
    tunnel = std::move(tunnel_);
    // Moving from an optional leaves it engaged with a moved-from value, so it is emptied
    // explicitly; other methods test tunnel_ to see whether there is a tunnel.
    tunnel_.reset();
  }
  tunnel->engine->Close();
  tunnel->engine.reset();
  return tunnel;
}

StatusRecord Manager::RunConnectAttempt(const Context& attempt, const ParsedRuntime& runtime,
                                        bool switching) {
  CommandRunner& runner = *options_.runner;
  // The tunnel's own interface is excluded, since during a switch it is still up and holds routes.
  Result<net::Physical> physical = options_.discover(net::kTunnelInterface);
  if (!physical) return Fail(messages::kNoNetwork, AttemptReason::kNetworkFailed);
  NoteAttempt([&](AttemptReport& report) { report.NetworkFound(*physical); });

  if (!switching) {
    // The lock comes before the stale clean-up below, which could otherwise tear down the network
    // of another tunnel that is running. A switch already holds the lock it took over.
    Result<UniqueFd> lock = AcquireTunnelLock(state_dir_);
    if (!lock) return Fail(messages::kAnotherTunnelRunning, AttemptReason::kUnknown);
    std::lock_guard guard(mu_);
    tunnel_->lock = std::move(*lock);
  }
  if (attempt.Done()) return FailContext(attempt, {});

  std::vector<std::string> present_addresses;
  std::vector<std::string> present_routes;
  if (switching) {
    std::lock_guard guard(mu_);
    // What the previous tunnel left on the interface, so that the steps below can work out the
    // difference from the new configuration.
    present_addresses = tunnel_->addresses;
    present_routes = tunnel_->net->routes.value_or(std::vector<std::string>{});
    tunnel_->net->physical = physical->name;
  } else {
    CleanupStaleNetwork(attempt, runner, state_dir_, /*keep_fail_closed=*/true);
    // Whatever table is in place now (this user's, or one a crashed run left) stays until
    // the new one replaces it; the attempt's cleanup removes it if that never happens.
    std::lock_guard guard(mu_);
    tunnel_->net = OwnedNetState{"", uid_, physical->name, std::nullopt, false, true};
  }

  ReachedInAttempt(AttemptStage::kChannel);
  Result<UniqueFd> tun = options_.open_tun(kTunnelLink);
  if (!tun) {
    TunnelLog("TUN setup failed: " + tun.error().text());
    return Fail(messages::kInterfaceCreateFailed);
  }
  {
    std::lock_guard guard(mu_);
    tunnel_->tun = std::move(*tun);
    tunnel_->net->link = std::string(kTunnelLink);
  }
  // Remembered so that ReopenLink can tell this interface from a later one of the same name, which
  // the kernel gives another index.
  configured_link_index_ = options_.link_index(kTunnelLink);

  StepOutcome link = ConfigureInterface(attempt, runner, runtime.addresses,
                                        static_cast<int>(runtime.config.mtu), present_addresses);
  {
    std::lock_guard guard(mu_);
    // Stored before the status is looked at, as with the routes below: done lists what was really
    // put in place, even when a later step failed. The next switch starts from this list.
    tunnel_->addresses = link.done;
  }
  if (!link.status) {
    TunnelLog("interface setup failed: " + link.status.error().text());
    return Fail(messages::kInterfaceSetupFailed);
  }
  ReachedInAttempt(AttemptStage::kSocketProtect);
  // The table goes in before routes, DNS and engine, so none of those steps runs without it.
  if (base::Status rules = InstallFailClosed(attempt, runner, uid_, physical->name); !rules) {
    TunnelLog("fail-closed setup failed: " + rules.error().text());
    return Fail(messages::kFailClosedFailed);
  }
  NoteAttempt([](AttemptReport& report) { report.Protected(); });
  if (attempt.Done()) return FailContext(attempt, {});

  ReachedInAttempt(AttemptStage::kRuntime);
  StepOutcome routes = InstallRoutes(attempt, runner, runtime.routes, present_routes);
  {
    std::lock_guard guard(mu_);
    // A partial list matters here: if the third of five routes fails, the teardown still has to
    // know about the first two.
    tunnel_->net->routes = routes.done;
  }
  if (!routes.status) {
    TunnelLog("route setup failed: " + routes.status.error().text());
    return Fail(messages::kRoutesFailed);
  }
  OwnedNetState record;
  {
    std::lock_guard guard(mu_);
    tunnel_->net->dns = true;  // set first, so that a half-done DNS set-up is reverted too
    record = *tunnel_->net;
  }
  // A switch found the tunnel's DNS in place; it is the same for every tunnel.
  if (base::Status dns = switching ? base::Ok() : ConfigureDns(attempt, runner); !dns) {
    TunnelLog("DNS setup failed: " + dns.error().text());
    return Fail(messages::kDnsFailed);
  }
  // Saved before the engine starts, so that a run killed during the probe leaves a record by which
  // a later Disconnect finds the leftovers.
  if (!WriteNetState(state_dir_, record)) {
    return Fail(messages::kStateSaveFailed, AttemptReason::kUnknown);
  }

  SetStage(Stage::kConnecting, messages::kConnectingToServer);
  // The probe can end because a newer request cancelled it, so FailContext decides between
  // disconnected and an error.
  if (base::Status engine = StartEngine(attempt, *physical); !engine) {
    TunnelLog("engine start failed: " + engine.error().text());
    return FailContext(attempt, messages::kServerNoAnswer);
  }
  std::string profile_id;
  {
    std::lock_guard guard(mu_);
    profile_id = tunnel_->args.profile_id;
    attempt_.reset();
  }
  TunnelLog("connected profile=" + net::QuoteText(profile_id) +
            " physical=" + net::QuoteText(physical->name));
  return Status();
}

// Shared by connect and recovery, with op_mu_ held by the caller. On success the stage is
// connected. On failure the engine may already be stored in tunnel_, and the caller has to close
// it: Connect does so through Cleanup, the recovery loop by itself.
base::Status Manager::StartEngine(const Context& ctx, const net::Physical& physical) {
  std::optional<ParsedRuntime> runtime;
  std::optional<ConnectArgs> args;
  {
    std::lock_guard lock(mu_);
    if (tunnel_) {
      runtime = tunnel_->config;
      args = tunnel_->args;
    }
  }
  if (!runtime || !args) return Error("no tunnel configuration");
  // Resolved anew on each start and without mu_, because the lookup depends on the present uplink
  // and may take time while Status is asked for.
  Result<std::string> settings =
      ResolveSettings(ctx, runtime->config.settings, physical, options_.peer_lookup);
  if (!settings) return settings.error();
  NoteAttempt([&](AttemptReport& report) { report.Endpoints(*settings); });

  UniqueFd tun;
  {
    std::lock_guard lock(mu_);
    if (tunnel_) tun = std::move(tunnel_->tun);
  }
  // A connect left an open descriptor here. In a recovery the first engine has consumed it, so the
  // interface is opened again.
  if (!tun) {
    Result<UniqueFd> reopened = ReopenLink(ctx);
    if (!reopened) return reopened.error();
    tun = std::move(*reopened);
  }

  engine::Config config;
  config.version = 1;
  config.mtu = EngineMtu(runtime->addresses, static_cast<int>(runtime->config.mtu));
  config.addresses = runtime->config.addresses;
  config.tunnel_dns = runtime->config.dns_servers;
  // Taken from the network just found, so a recovery on another network uses that network's
  // resolvers.
  config.physical_dns = physical.dns;
  if (args->site_routing.enabled) {
    config.russian_domains = args->site_routing.bypass_russian_domains;
    config.domains = args->site_routing.excluded_domains;
  }
  config.mapping_path = state_dir_ + "/" + kMappingJournalFile;
  // False until an engine has once been built in this state directory; after that the marker
  // written below makes the engine insist on the existing journal. Writing the marker before the
  // build would make a failed first start demand a journal that was never created.
  config.require_existing_mapping = SiteMapCreated(state_dir_);

  ReachedInAttempt(AttemptStage::kNativeStart);
  Result<std::unique_ptr<Engine>> built = options_.new_engine(
      config, *settings, std::move(tun), DeviceProtector(physical.name), physical);
  if (!built) return built.error();
  std::shared_ptr<Engine> engine = std::move(*built);
  if (base::Status marker = WriteSiteMapCreated(state_dir_); !marker) {
    // The engine is not in tunnel_ yet, so no clean-up would reach it and it has to be closed
    // here.
    engine->Close();
    return marker.error();
  }
  {
    std::lock_guard lock(mu_);
    if (!tunnel_) {
      engine->Close();
      return Error("no tunnel configuration");
    }
    // Stored before the probe, so that Status shows live counters meanwhile and Cleanup can close
    // the engine if the probe fails.
    tunnel_->engine = engine;
    tunnel_->physical = physical;
    snapshot_.network_identity = physical.identity;
    snapshot_.network_transport = physical.transport;
  }
  // The engine's device has bound its sockets to the uplink.
  ReachedInAttempt(AttemptStage::kSocketBind);
  NoteAttempt([](AttemptReport& report) { report.Bound(); });
  ReachedInAttempt(AttemptStage::kHandshake);
  // With the clock at 100'000 ms the limit is 98'000: a handshake at 99'500 counts, one at 97'000
  // does not. In a recovery the snapshot still holds the old engine's handshake time until the new
  // one makes its own, so checking for a non-zero time would not be enough.
  const std::int64_t start = options_.now_millis() - kHandshakeSlackMillis;
  // Runs without mu_, since it can last up to probe_limit. The local shared pointer keeps the
  // engine alive meanwhile.
  base::Status probe = engine->ProbeTunnel(ctx.WithTimeout(options_.probe_limit));
  std::int64_t handshake = 0;
  {
    std::lock_guard lock(mu_);
    if (tunnel_ && tunnel_->engine) UpdateStatsLocked();
    handshake = snapshot_.last_handshake_at_millis;
  }
  // The probe must have caused a handshake that the device counts as its latest.
  if (handshake >= start) NoteAttempt([](AttemptReport& report) { report.HandshakeSeen(); });
  // Returned only after the handshake was noted, so the diagnostics of a failed probe still show
  // whether the server answered the handshake.
  if (!probe) return probe.error();
  ReachedInAttempt(AttemptStage::kInternet);
  // A passed probe is not enough: the handshake must be recent and the data path must still be
  // running.
  if (handshake < start || engine->Failed()) {
    return Error("authenticated tunnel verification failed");
  }
  ReachedInAttempt(AttemptStage::kComplete);
  // From here on the watcher looks after the tunnel; it ignores other stages.
  SetStage(Stage::kConnected, messages::kConnected);
  return base::Ok();
}

Result<UniqueFd> Manager::ReopenLink(const Context& ctx) {
  Result<UniqueFd> tun = options_.open_tun(kTunnelLink);
  if (!tun) return tun.error();
  // Same index, same interface: its addresses and routes are still there and the descriptor can be
  // used as it is.
  if (options_.link_index(kTunnelLink) == configured_link_index_) return tun;
  // Opening created lumitrove0 afresh: it has no MTU, addresses, routes or DNS, and an engine on
  // it would verify itself while nothing is routed. Configure it fully, or give it up.
  if (base::Status status = ReconfigureLink(ctx); !status) {
    // Our descriptor is closed before the link is removed. The removal gets a context of its own,
    // because ctx may be the very thing that was cancelled.
    tun->Reset();
    RemoveTunnelLink(Context().WithTimeout(kTeardownLimit), *options_.runner);
    return status.error().Wrap("recreated tunnel interface");
  }
  return tun;
}

base::Status Manager::ReconfigureLink(const Context& ctx) {
  CommandRunner& runner = *options_.runner;
  std::optional<ParsedRuntime> runtime;
  std::optional<OwnedNetState> net;
  {
    std::lock_guard lock(mu_);
    if (tunnel_) {
      runtime = tunnel_->config;
      net = tunnel_->net;
    }
  }
  if (!runtime || !net) return Error("no tunnel configuration");
  // No list of present addresses is passed, nor of routes below, as a new interface has none.
  StepOutcome link =
      ConfigureInterface(ctx, runner, runtime->addresses, static_cast<int>(runtime->config.mtu));
  {
    std::lock_guard lock(mu_);
    if (tunnel_) tunnel_->addresses = link.done;
  }
  if (!link.status) return link.status;
  if (base::Status rules = InstallFailClosed(ctx, runner, uid_, net->physical); !rules)
    return rules;
  StepOutcome routes = InstallRoutes(ctx, runner, runtime->routes);
  OwnedNetState record;
  {
    std::lock_guard lock(mu_);
    if (tunnel_ && tunnel_->net) {
      // Routes of the vanished interface went with it; the teardown removes what is in place.
      tunnel_->net->routes = routes.done;
      record = *tunnel_->net;
    }
  }
  if (!routes.status) return routes.status;
  if (base::Status dns = ConfigureDns(ctx, runner); !dns) return dns;
  if (base::Status written = WriteNetState(state_dir_, record); !written) return written;
  // Updated last, so that after a failure the old index stays and the next reopening does the full
  // configuration again.
  configured_link_index_ = options_.link_index(kTunnelLink);
  return base::Ok();
}

// ---- disconnect and cleanup ----

StatusRecord Manager::Disconnect(std::string_view request_id) {
  std::uint64_t my_intent = 0;
  {
    std::lock_guard lock(mu_);
    // A disconnect meant for a request that is no longer current changes nothing: if "a" is asked
    // to stop while "b" is current, the status comes back with confirmed false and "b" goes on. An
    // empty id skips this check.
    if (!request_id.empty() && request_id != intent_request_id_) {
      StatusRecord copy = snapshot_;
      copy.confirmed = false;
      return copy;
    }
    my_intent = ++intent_;
    if (cancel_) cancel_->Cancel();
  }
  std::lock_guard op(op_mu_);
  // A newer request arrived during the wait and now decides the tunnel's fate, so this one leaves
  // the network alone and reports itself unconfirmed.
  if (intent_.load() != my_intent) {
    StatusRecord current = Status();
    current.confirmed = false;
    return current;
  }
  if (!Cleanup().had_tunnel && HasNetState(state_dir_)) {
    // A run that was killed left its configuration behind (at most the fail-closed table, once
    // the helper's start has been through it): the user's disconnect removes it all.
    CleanupStaleNetwork(Context().WithTimeout(kTeardownLimit), *options_.runner, state_dir_,
                        /*keep_fail_closed=*/false);
  }
  StatusRecord copy;
  {
    std::lock_guard lock(mu_);
    snapshot_ = StatusRecord::Reset();
    // A newer Connect may have set its own request id during the teardown. Clearing it here would
    // make a later Disconnect with that id be refused.
    if (intent_.load() == my_intent) {
      cancel_.reset();
      intent_request_id_.clear();
    }
    copy = snapshot_;
  }
  TunnelLog("disconnected");
  return copy;
}

// Takes the tunnel out of the shared state first and undoes it without mu_, so Status stays
// responsive during the commands. With no tunnel it does nothing, so calling it twice is harmless.
// The engine is closed before the network beneath it is undone.
Manager::Undone Manager::Cleanup(bool keep_fail_closed) {
  std::optional<Tunnel> tunnel;
  {
    std::lock_guard guard(mu_);
    tunnel = std::move(tunnel_);
    tunnel_.reset();
  }
  Undone undone;
  if (!tunnel) return undone;
  if (tunnel->engine) tunnel->engine->Close();
  if (const std::optional<OwnedNetState>& net = tunnel->net) {
    // A fresh context with its own limit: the attempt's may already be cancelled, and the teardown
    // has to run all the same.
    const Context teardown = Context().WithTimeout(kTeardownLimit);
    const bool keep = keep_fail_closed && net->nft;
    OwnedNetState undo = *net;
    // Teardown removes what the record claims, so clearing the flag on this copy is what leaves
    // the table in place.
    undo.nft = !keep;
    TeardownNetwork(teardown, *options_.runner, &undo);
    RemoveNetStateFile(state_dir_);
    if (keep) {
      // Only the table is passed on, with no link and no routes, so the next tunnel's teardown
      // will not try to undo what is already gone.
      undone.kept_fail_closed = OwnedNetState{"", uid_, net->physical, std::nullopt, false, true};
    }
  }
  // A tunnel that had neither network state nor an engine counts as none, and Disconnect then
  // looks for leftovers of an earlier run.
  undone.had_tunnel = tunnel->net.has_value() || tunnel->engine != nullptr;
  // The descriptors and the lock go last, after the network they guarded was undone.
  tunnel.reset();
  return undone;
}

// ---- network watch and recovery ----

void Manager::WatchNetwork() {
  while (done_.SleepFor(options_.watch_interval)) CheckNetworkOnce();
}

// Looks once at the uplink and rebuilds the engine if needed, keeping interface, routes and DNS.
// Discovery runs without either lock, so the state is noted first and checked again under op_mu_.
void Manager::CheckNetworkOnce() {
  bool connected = false;
  bool engine_failed = false;
  std::string identity;
  std::uint64_t noted_intent = 0;
  {
    std::lock_guard lock(mu_);
    connected = snapshot_.stage == Stage::kConnected && tunnel_ && tunnel_->physical.has_value();
    if (connected) {
      engine_failed = tunnel_->engine && tunnel_->engine->Failed();
      identity = tunnel_->physical->identity;
    }
    noted_intent = intent_.load();
  }
  if (!connected) return;
  Result<net::Physical> current = options_.discover(net::kTunnelInterface);
  // A failed discovery counts as a change too: with no uplink the recovery starts and its attempts
  // wait for one to appear.
  if (current && current->identity == identity && !engine_failed) return;

  std::lock_guard op(op_mu_);
  std::shared_ptr<Engine> old;
  Context recovery;
  {
    std::lock_guard lock(mu_);
    // While this thread waited for op_mu_, a connect or disconnect may have replaced the tunnel.
    // The noted intent shows that even if the new tunnel is connected as well.
    if (!tunnel_ || !tunnel_->engine || snapshot_.stage != Stage::kConnected ||
        intent_.load() != noted_intent) {
      return;
    }
    old = std::move(tunnel_->engine);
    snapshot_.stage = Stage::kConnecting;
    snapshot_.detail = messages::kRecovering;
    recovery = Context().WithCancel();
    // Set under the same hold of mu_ as the intent check, so a newer request either was seen above
    // or finds this context to cancel.
    cancel_ = recovery;
  }
  old->Close();
  TunnelLog("physical network changed, reconnecting");

  std::optional<Error> last_error;
  for (int attempt = 0; attempt < options_.recovery_attempts; ++attempt) {
    // Each attempt is accounted for like a connect's, and the last one's account goes with the
    // error status when the recovery gives up.
    {
      std::lock_guard lock(mu_);
      if (tunnel_) attempt_.emplace(tunnel_->args.profile_id, noted_intent, options_.now_millis());
    }
    base::Status outcome = [&]() -> base::Status {
      Result<net::Physical> physical = options_.discover(net::kTunnelInterface);
      if (!physical) return physical.error();
      NoteAttempt([&](AttemptReport& report) { report.NetworkFound(*physical); });
      ReachedInAttempt(AttemptStage::kSocketProtect);
      // The table names the uplink, so it is moved before the new engine sends anything through
      // that interface.
      if (base::Status moved = RefreshFailClosed(recovery, *physical); !moved) return moved;
      NoteAttempt([](AttemptReport& report) { report.Protected(); });
      return StartEngine(recovery, *physical);
    }();
    if (outcome) {
      last_error.reset();
      break;
    }
    last_error = outcome.error();
    std::shared_ptr<Engine> failed;
    {
      std::lock_guard lock(mu_);
      // A start that failed at the probe has left its engine in tunnel_. It must be closed before
      // the next attempt opens the interface again.
      if (tunnel_) failed = std::move(tunnel_->engine);
    }
    if (failed) failed->Close();
    // False when a newer request or Close cancelled the recovery. last_error is still set then, so
    // the tunnel is cleaned up below before op_mu_ passes to that request.
    if (!recovery.SleepFor(options_.retry_pause)) break;
  }
  recovery.Cancel();
  if (last_error) {
    TunnelLog("recovery failed: " + last_error->text());
    // Giving up also removes the fail-closed table, as a failed connect does.
    Cleanup();
    std::lock_guard lock(mu_);
    snapshot_.stage = Stage::kError;
    snapshot_.detail = messages::kRecoveryFailed;
    if (attempt_) snapshot_.diagnostics = attempt_->Failed(std::nullopt, options_.now_millis());
  } else {
    TunnelLog("connection recovered");
  }
  std::lock_guard lock(mu_);
  attempt_.reset();
}

base::Status Manager::RefreshFailClosed(const Context& ctx, const net::Physical& physical) {
  std::optional<OwnedNetState> net;
  {
    std::lock_guard lock(mu_);
    if (tunnel_) net = tunnel_->net;
  }
  // Moving to another network on the same interface changes the identity but not the name, and
  // then the table already fits.
  if (!net || !net->nft || net->physical == physical.name) return base::Ok();
  if (base::Status rules = InstallFailClosed(ctx, *options_.runner, uid_, physical.name); !rules) {
    return rules;
  }
  OwnedNetState record;
  {
    std::lock_guard lock(mu_);
    // Changed only after the table was installed; if that failed, the old name stays and the next
    // attempt tries the move again.
    if (tunnel_ && tunnel_->net) tunnel_->net->physical = physical.name;
    record = tunnel_ && tunnel_->net ? *tunnel_->net : *net;
  }
  TunnelLog("fail-closed rules moved to physical " + net::QuoteText(physical.name));
  return WriteNetState(state_dir_, record);
}

}  // namespace lumitrove::tunnel
