/*
 * Drives one tunnel through its life: a connect sets up the link, the fail-closed table, routes
 * and DNS and then starts a packet engine, a disconnect undoes all that, and a watcher thread
 * replaces the engine when the physical network changes or the engine fails. op_mu_ serialises
 * these long operations; mu_ guards the shared snapshot and the owned resources for short sections
 * and is taken after op_mu_. An accepted connect or disconnect raises intent_ and cancels the
 * running attempt before it waits for op_mu_, so the newest request wins and an overtaken one
 * steps aside.
 */
#include "service/tunnel/manager.h"

#include <net/if.h>

#include <charconv>

#include "base/log.h"
#include "net/dialer.h"
#include "service/tunnel/state_files.h"
#include "service/tunnel/tun_device.h"

namespace lumitrove::tunnel {

using base::Context;
using base::Error;
using base::Result;
using base::UniqueFd;

namespace {

// Teardown runs on a fresh context with this limit, because the attempt's own context may already
// be cancelled when its cleanup starts.
constexpr std::chrono::seconds kTeardownLimit{30};
// Tolerance that StartEngine subtracts from its start time when it judges how fresh a handshake
// is.
constexpr std::int64_t kHandshakeSlackMillis = 2000;
const std::string kLink(kTunnelLink);

void TunnelLog(std::string_view text) { base::Log("lumitrove tunnel: " + std::string(text)); }

// Fills only the hooks the caller left empty, so one piece can be replaced while the rest keep the
// system's behaviour. The engine has no working default: without new_engine a connect goes through
// the whole network set-up and then fails in StartEngine.
ManagerOptions WithDefaults(ManagerOptions options) {
  if (!options.runner) options.runner = std::make_shared<ExecRunner>();
  if (!options.discover) {
    options.discover = [](std::string_view excluded) { return net::Discover(excluded); };
  }
  if (!options.open_tun) {
    options.open_tun = [](std::string_view name) { return OpenPersistentTUN(name); };
  }
  if (!options.new_engine) {
    options.new_engine = [](const engine::Config&, const std::string&, UniqueFd, Protector,
                            const net::Physical&) -> Result<std::unique_ptr<Engine>> {
      return Error("packet engine unavailable");
    };
  }
  if (!options.peer_lookup) options.peer_lookup = PhysicalPeerLookup();
  if (!options.link_index) {
    // if_nametoindex gives 0 when no such interface exists. It needs a terminated string, hence
    // the copy of the view.
    options.link_index = [](std::string_view name) {
      return ::if_nametoindex(std::string(name).c_str());
    };
  }
  if (!options.now_millis) {
    options.now_millis = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  return options;
}

// A decimal value of the device's status text; anything else counts 0.
std::uint64_t ParseCounter(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x", an empty value and a number past 64 bits all give 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

Manager::Manager(std::string state_dir, std::uint32_t uid, ManagerOptions options)
    : state_dir_(std::move(state_dir)),
      uid_(uid),
      options_(WithDefaults(std::move(options))),
      snapshot_(StatusRecord::Reset()),
      done_(Context().WithCancel()) {
  // Started in the body, once every member is constructed, since the thread uses them.
  watcher_ = std::thread([this] { WatchNetwork(); });
}

Manager::~Manager() { Close(); }

void Manager::Close() {
  // Runs once, even when an explicit call is followed by the destructor. Cancelling done_ ends the
  // watch loop and turns later connects away, and the disconnect cancels an attempt or recovery in
  // progress. The join must happen without op_mu_ held, because the watcher may be waiting for it.
  std::call_once(close_once_, [this] {
    done_.Cancel();
    (void)Disconnect("");
    if (watcher_.joinable()) watcher_.join();
  });
}

// ---- status ----

void Manager::SetStage(const char* stage, std::string detail) {
  // Takes mu_ itself, so the caller must not hold it.
  std::lock_guard lock(mu_);
  snapshot_.stage = stage;
  snapshot_.detail = std::move(detail);
}

StatusRecord Manager::Fail(std::string detail) {
  SetStage(kStageError, std::move(detail));
  return Status();
}

StatusRecord Manager::FailContext(const Context& ctx, std::string detail) {
  // A cancelled attempt is no error: it ends as disconnected and the detail is dropped, which is
  // why callers that have just seen the context done pass an empty one.
  if (ctx.Done()) {
    SetStage(kStageDisconnected, "Отключено");
    return Status();
  }
  return Fail(std::move(detail));
}

StatusRecord Manager::Status() {
  std::lock_guard lock(mu_);
  // Counters are pulled from the engine on demand. Without an engine, or when its query fails, the
  // snapshot keeps the last values.
  if (engine_) UpdateStatsLocked();
  return snapshot_;
}

// Needs mu_ held and engine_ set. Reads key=value lines; byte counts are summed over repeated
// keys, so rx_bytes=100 and rx_bytes=50 give 150, while the handshake fields keep the last one
// seen.
void Manager::UpdateStatsLocked() {
  Result<std::string> text = engine_->GetConfig();
  if (!text) return;
  std::uint64_t rx = 0, tx = 0, handshake_sec = 0, handshake_nsec = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::uint64_t value = ParseCounter(line.substr(eq + 1));
    if (key == "rx_bytes") rx += value;
    if (key == "tx_bytes") tx += value;
    if (key == "last_handshake_time_sec") handshake_sec = value;
    if (key == "last_handshake_time_nsec") handshake_nsec = value;
  }
  snapshot_.rxBytes = rx;
  snapshot_.txBytes = tx;
  // 1700000000 s and 250000000 ns become 1700000000250 ms. With 0 seconds the earlier value stays.
  if (handshake_sec >= 1) {
    snapshot_.lastHandshakeAtMillis =
        static_cast<std::int64_t>(handshake_sec * 1000 + handshake_nsec / 1'000'000);
  }
}

// ---- connect ----

Result<StatusRecord> Manager::Connect(const Context& ctx, const ConnectArgs& args) {
  // Bad arguments are refused before intent_ is raised, so they leave a running tunnel
  // undisturbed. Failures after that point come back as a record whose stage tells the outcome,
  // not as an Error.
  if (base::Status limits = CheckConnectLimits(args); !limits) return limits.error();
  Result<ParsedRuntime> runtime = ParseRuntime(args.runtimeConfigPayload);
  if (!runtime) return InvalidRuntimeConfig();
  if (ctx.Done() || done_.Done()) return StatusRecord::Reset();

  std::uint64_t my_intent = 0;
  {
    // The older attempt is cancelled before op_mu_ is waited for; otherwise this call would sit
    // until that attempt had run to its end.
    std::lock_guard lock(mu_);
    my_intent = ++intent_;
    intent_request_id_ = args.requestId;
    if (cancel_) cancel_->Cancel();
  }
  std::lock_guard op(op_mu_);
  // A newer request may have arrived during the wait: if this one is intent 5 and intent_ is now
  // 6, it returns the current status and leaves the work to the other.
  if (intent_.load() != my_intent || ctx.Done()) return Status();
  if (done_.Done()) return StatusRecord::Reset();
  // A switch keeps the user's fail-closed table: the new attempt replaces it in one `nft`
  // transaction, and a failed attempt removes it with everything else.
  Cleanup(/*keep_fail_closed=*/true);

  const Context attempt = ctx.WithCancel();
  {
    std::lock_guard lock(mu_);
    cancel_ = attempt;
    // A newer request that came in since the check above found nothing to cancel yet.
    if (intent_.load() != my_intent) attempt.Cancel();
    ConnectArgs kept = args;
    kept.runtimeConfigPayload.clear();  // the settings text lives in config_ until cleanup
    args_ = std::move(kept);
    config_ = *runtime;
    snapshot_ = StatusRecord::Reset();
    snapshot_.profileId = args.profileId;
    snapshot_.requestId = args.requestId;
    snapshot_.isProbe = args.isProbe;
    snapshot_.stage = kStagePreparing;
    snapshot_.detail = "Подготовка подключения";
  }
  StatusRecord result = RunConnectAttempt(attempt, *runtime);
  // Cleanup does not touch the snapshot, so the error stage and its detail stay visible to later
  // Status calls.
  if (result.stage != kStageConnected) Cleanup();
  return result;
}

// Runs with op_mu_ held. The steps note in lock_, tun_ and net_ what they have put in place, so an
// early return needs no undo here: Connect calls Cleanup for any result but connected.
StatusRecord Manager::RunConnectAttempt(const Context& attempt, const ParsedRuntime& runtime) {
  CommandRunner& runner = *options_.runner;
  Result<net::Physical> physical = options_.discover(net::kTunnelInterface);
  if (!physical) return Fail("Нет доступной сети");

  // The lock comes before the stale cleanup, which could otherwise tear down the network of
  // another run that is still alive.
  Result<UniqueFd> lock = AcquireTunnelLock(state_dir_);
  if (!lock) return Fail("Другое подключение Lumitrove уже запущено");
  {
    std::lock_guard guard(mu_);
    lock_ = std::move(*lock);
  }
  if (attempt.Done()) return FailContext(attempt, {});

  CleanupStaleNetwork(attempt, runner, state_dir_, /*keep_fail_closed=*/true);
  {
    // Whatever table is in place now (this user's, or one a crashed run left) stays until
    // the new one replaces it; the attempt's cleanup removes it if that never happens.
    std::lock_guard guard(mu_);
    net_ = OwnedNetState{"", uid_, physical->Name, std::nullopt, false, true};
  }

  Result<UniqueFd> tun = options_.open_tun(kTunnelLink);
  if (!tun) {
    TunnelLog("TUN setup failed: " + tun.error().text());
    return Fail("Не удалось создать сетевой интерфейс. Проверьте установку Lumitrove");
  }
  {
    std::lock_guard guard(mu_);
    tun_ = std::move(*tun);
    net_->link = kLink;
  }
  // Kept so that ReopenLink can tell whether the name still belongs to this same interface.
  configured_link_index_ = options_.link_index(kTunnelLink);

  if (StepOutcome link = ConfigureInterface(attempt, runner, runtime.addresses,
                                            static_cast<int>(runtime.config.mtu));
      !link.status) {
    TunnelLog("interface setup failed: " + link.status.error().text());
    return Fail("Не удалось настроить сетевой интерфейс");
  }
  // The rules depend on the physical interface's name, so RefreshFailClosed has to install them
  // again when that name changes.
  if (base::Status rules = InstallFailClosed(attempt, runner, uid_, physical->Name); !rules) {
    TunnelLog("fail-closed setup failed: " + rules.error().text());
    return Fail("Не удалось включить защиту маршрутизации");
  }
  if (attempt.Done()) return FailContext(attempt, {});

  StepOutcome routes = InstallRoutes(attempt, runner, runtime.routes);
  {
    // Stored before the status is tested, so that a set-up that failed halfway still has its
    // finished routes removed.
    std::lock_guard guard(mu_);
    net_->routes = routes.done;
  }
  if (!routes.status) {
    TunnelLog("route setup failed: " + routes.status.error().text());
    return Fail("Не удалось настроить маршруты подключения");
  }
  OwnedNetState record;
  {
    std::lock_guard guard(mu_);
    net_->dns = true;  // set first, so that a half-done DNS set-up is reverted too
    record = *net_;
  }
  if (base::Status dns = ConfigureDNS(attempt, runner); !dns) {
    TunnelLog("DNS setup failed: " + dns.error().text());
    return Fail("Не удалось настроить DNS подключения");
  }
  // Saved before the engine starts, so that a run killed from here on leaves a record for a later
  // cleanup.
  if (!WriteNetState(state_dir_, record)) return Fail("Не удалось сохранить состояние подключения");

  SetStage(kStageConnecting, "Подключение к серверу");
  // A cancel during the probe also arrives here as an error; FailContext reports it as
  // disconnected.
  if (base::Status engine = StartEngine(attempt, *physical); !engine) {
    TunnelLog("engine start failed: " + engine.error().text());
    return FailContext(attempt, "Сервер не ответил. Попробуйте другую локацию");
  }
  std::string profile_id;
  {
    std::lock_guard guard(mu_);
    profile_id = args_ ? args_->profileId : std::string();
  }
  TunnelLog("connected profile=" + net::QuoteText(profile_id) +
            " physical=" + net::QuoteText(physical->Name));
  return Status();
}

// Builds an engine on the link and proves it with a probe, for the first connect and for recovery
// alike. The caller holds op_mu_ but not mu_. After a failed probe the engine stays in engine_,
// and the caller must take it out and close it: Connect through Cleanup, CheckNetworkOnce inside
// its loop.
base::Status Manager::StartEngine(const Context& ctx, const net::Physical& physical) {
  std::optional<ParsedRuntime> runtime;
  std::optional<ConnectArgs> args;
  {
    std::lock_guard lock(mu_);
    runtime = config_;
    args = args_;
  }
  if (!runtime || !args) return Error("no tunnel configuration");
  Result<std::string> settings =
      ResolveSettings(ctx, runtime->config.settings, physical, options_.peer_lookup);
  if (!settings) return settings.error();

  UniqueFd tun;
  {
    std::lock_guard lock(mu_);
    tun = std::move(tun_);
  }
  // The first start finds the descriptor RunConnectAttempt opened. That one went to the first
  // engine, so a recovery finds tun_ empty and opens the link by name.
  if (!tun) {
    Result<UniqueFd> reopened = ReopenLink(ctx);
    if (!reopened) return reopened.error();
    tun = std::move(*reopened);
  }

  engine::Config config;
  config.Version = 1;
  config.MTU = EngineMTU(runtime->addresses, static_cast<int>(runtime->config.mtu));
  config.Addresses = runtime->config.addresses;
  config.TunnelDNS = runtime->config.dnsServers;
  config.PhysicalDNS = physical.DNS;
  // With site routing off both fields keep their defaults, whatever the request listed.
  if (args->siteRouting.enabled) {
    config.RussianDomains = args->siteRouting.bypassRussianDomains;
    config.Domains = args->siteRouting.excludedDomains;
  }
  config.MappingPath = state_dir_ + "/" + kMappingJournalFile;
  // Read before WriteSiteMapCreated below sets the marker, so the first engine for this state
  // directory may start without a journal while later ones require it.
  config.RequireExistingMapping = SiteMapCreated(state_dir_);

  Result<std::unique_ptr<Engine>> built = options_.new_engine(
      config, *settings, std::move(tun), DeviceProtector(physical.Name), physical);
  if (!built) return built.error();
  std::shared_ptr<Engine> engine = std::move(*built);
  // The engine is not in engine_ yet, so no cleanup would find it; it has to be closed here.
  if (base::Status marker = WriteSiteMapCreated(state_dir_); !marker) {
    engine->Close();
    return marker.error();
  }
  {
    // Published before the probe, because UpdateStatsLocked reads the handshake through engine_.
    std::lock_guard lock(mu_);
    engine_ = engine;
    physical_ = physical;
    snapshot_.networkIdentity = physical.Identity;
    snapshot_.networkTransport = physical.Transport;
  }
  // Taken before the probe, so that an old handshake does not count: with the clock at 100000 ms
  // the limit is 98000, and a latest handshake at 97500 fails even if the probe succeeded.
  const std::int64_t start = options_.now_millis() - kHandshakeSlackMillis;
  if (base::Status probe = engine->ProbeTunnel(ctx.WithTimeout(options_.probe_limit)); !probe) {
    return probe.error();
  }
  std::int64_t handshake = 0;
  {
    std::lock_guard lock(mu_);
    UpdateStatsLocked();
    handshake = snapshot_.lastHandshakeAtMillis;
  }
  // The probe must have caused a handshake that the device counts as its latest.
  if (handshake < start || engine->Failed()) {
    return Error("authenticated tunnel verification failed");
  }
  SetStage(kStageConnected, "Туннель подключён");
  return base::Ok();
}

Result<UniqueFd> Manager::ReopenLink(const Context& ctx) {
  Result<UniqueFd> tun = options_.open_tun(kTunnelLink);
  if (!tun) return tun.error();
  // The same index means the link survived with its configuration. If 7 was configured and the
  // name now has 9, the old link is gone and everything on it must be set up again.
  if (options_.link_index(kTunnelLink) == configured_link_index_) return tun;
  // Opening created lumitrove0 afresh: it has no MTU, addresses, routes or DNS, and an engine on
  // it would verify itself while nothing is routed. Configure it fully, or give it up.
  if (base::Status status = ReconfigureLink(ctx); !status) {
    // The descriptor is closed before the link is removed, and the removal has its own context
    // because a cancelled ctx may be what made the set-up fail.
    tun->Reset();
    RemoveTunnelLink(Context().WithTimeout(kTeardownLimit), *options_.runner);
    return status.error().Wrap("recreated tunnel interface");
  }
  return tun;
}

// Repeats the set-up of RunConnectAttempt from the addresses to the saved record, on a link
// ReopenLink has just opened. It undoes nothing on failure: ReopenLink drops the link, and net_
// holds the routes for a later Cleanup.
base::Status Manager::ReconfigureLink(const Context& ctx) {
  CommandRunner& runner = *options_.runner;
  std::optional<ParsedRuntime> runtime;
  std::optional<OwnedNetState> net;
  {
    std::lock_guard lock(mu_);
    runtime = config_;
    net = net_;
  }
  if (!runtime || !net) return Error("no tunnel configuration");
  StepOutcome link =
      ConfigureInterface(ctx, runner, runtime->addresses, static_cast<int>(runtime->config.mtu));
  if (!link.status) return link.status;
  if (base::Status rules = InstallFailClosed(ctx, runner, uid_, net->physical); !rules)
    return rules;
  StepOutcome routes = InstallRoutes(ctx, runner, runtime->routes);
  OwnedNetState record;
  {
    std::lock_guard lock(mu_);
    if (net_) {
      // Routes of the vanished interface went with it; the teardown removes what is in place.
      net_->routes = routes.done;
      record = *net_;
    }
  }
  if (!routes.status) return routes.status;
  if (base::Status dns = ConfigureDNS(ctx, runner); !dns) return dns;
  if (base::Status written = WriteNetState(state_dir_, record); !written) return written;
  // Updated last, so that after a failure the old index remains and the next try configures the
  // link again.
  configured_link_index_ = options_.link_index(kTunnelLink);
  return base::Ok();
}

// ---- disconnect and cleanup ----

StatusRecord Manager::Disconnect(std::string_view request_id) {
  std::uint64_t my_intent = 0;
  {
    std::lock_guard lock(mu_);
    // An empty id stops whatever runs. Any other must match the latest accepted connect, so that a
    // late cancel of an earlier attempt cannot stop its successor.
    if (!request_id.empty() && request_id != intent_request_id_) {
      StatusRecord copy = snapshot_;
      copy.confirmed = false;
      return copy;
    }
    my_intent = ++intent_;
    if (cancel_) cancel_->Cancel();
  }
  std::lock_guard op(op_mu_);
  // A newer request took over during the wait; the teardown is left to it, and the caller gets an
  // unconfirmed status.
  if (intent_.load() != my_intent) {
    StatusRecord current = Status();
    current.confirmed = false;
    return current;
  }
  // Cleanup is false when this manager held neither network state nor an engine; a state file
  // found then comes from an earlier run.
  if (!Cleanup() && HasNetState(state_dir_)) {
    // A run that was killed left its configuration behind (at most the fail-closed table, once
    // the helper's start has been through it): the user's disconnect removes it all.
    CleanupStaleNetwork(Context().WithTimeout(kTeardownLimit), *options_.runner, state_dir_,
                        /*keep_fail_closed=*/false);
  }
  StatusRecord copy;
  {
    std::lock_guard lock(mu_);
    snapshot_ = StatusRecord::Reset();
    // A connect that arrived during the teardown has already stored its request id, which clearing
    // these fields would erase.
    if (intent_.load() == my_intent) {
      config_.reset();
      args_.reset();
      cancel_.reset();
      intent_request_id_.clear();
    }
    copy = snapshot_;
  }
  TunnelLog("disconnected");
  return copy;
}

// Needs op_mu_ held. Moves what is owned out under mu_ and works on the locals afterwards, so that
// Status is not blocked while the engine closes and commands run.
bool Manager::Cleanup(bool keep_fail_closed) {
  std::shared_ptr<Engine> engine;
  UniqueFd tun, lock;
  std::optional<OwnedNetState> net;
  {
    std::lock_guard guard(mu_);
    engine = std::move(engine_);
    tun = std::move(tun_);
    net = std::move(net_);
    // A moved-from optional still counts as holding a value, so net_ must be reset to read as
    // absent.
    net_.reset();
    lock = std::move(lock_);
    physical_.reset();
    config_.reset();  // the device settings text is not kept after a tunnel ends
    if (args_) args_->runtimeConfigPayload.clear();
  }
  if (engine) engine->Close();
  if (net) {
    const Context teardown = Context().WithTimeout(kTeardownLimit);
    // When the table is kept, undo leaves it out and net_ is refilled with a record that owns the
    // table alone, so a new attempt that fails early still removes it.
    const bool keep = keep_fail_closed && net->nft;
    OwnedNetState undo = *net;
    undo.nft = !keep;
    TeardownNetwork(teardown, *options_.runner, &undo);
    RemoveNetStateFile(state_dir_);
    if (keep) {
      std::lock_guard guard(mu_);
      net_ = OwnedNetState{"", uid_, net->physical, std::nullopt, false, true};
    }
  }
  tun.Reset();
  // Released last, so that another run cannot begin its set-up while this teardown is under way.
  lock.Reset();
  return net.has_value() || engine != nullptr;
}

// ---- network watch and recovery ----

void Manager::WatchNetwork() {
  while (done_.SleepFor(options_.watch_interval)) CheckNetworkOnce();
}

// One tick of the watch. It acts only on a connected tunnel, when discovery fails, the network's
// identity differs or the engine has failed. Discovery runs without either lock, so it holds up
// neither Status nor a new request.
void Manager::CheckNetworkOnce() {
  bool connected = false;
  bool engine_failed = false;
  std::string identity;
  std::uint64_t noted_intent = 0;
  {
    std::lock_guard lock(mu_);
    connected = snapshot_.stage == kStageConnected && physical_.has_value();
    engine_failed = engine_ && engine_->Failed();
    if (physical_) identity = physical_->Identity;
    noted_intent = intent_.load();
  }
  if (!connected) return;
  Result<net::Physical> current = options_.discover(net::kTunnelInterface);
  if (current && current->Identity == identity && !engine_failed) return;

  std::lock_guard op(op_mu_);
  std::shared_ptr<Engine> old;
  Context recovery;
  {
    std::lock_guard lock(mu_);
    // The first look was made without op_mu_, so a connect or disconnect may have run since; if
    // so, the tunnel is no longer this tick's concern.
    if (!engine_ || snapshot_.stage != kStageConnected || intent_.load() != noted_intent) return;
    old = std::move(engine_);
    snapshot_.stage = kStageConnecting;
    snapshot_.detail = "Восстанавливаем соединение";
    // Stored in cancel_, so that a later connect or disconnect can cut the recovery short instead
    // of waiting for every round.
    recovery = Context().WithCancel();
    cancel_ = recovery;
  }
  old->Close();
  TunnelLog("physical network changed, reconnecting");

  std::optional<Error> last_error;
  // Each round discovers the network anew, since it may not be up at the first try, and moves the
  // rules to its interface before an engine starts there.
  for (int attempt = 0; attempt < options_.recovery_attempts; ++attempt) {
    base::Status outcome = [&]() -> base::Status {
      Result<net::Physical> physical = options_.discover(net::kTunnelInterface);
      if (!physical) return physical.error();
      if (base::Status moved = RefreshFailClosed(recovery, *physical); !moved) return moved;
      return StartEngine(recovery, *physical);
    }();
    if (outcome) {
      last_error.reset();
      break;
    }
    last_error = outcome.error();
    // StartEngine may have left an engine that failed its probe; it is closed before the next
    // round opens the link again.
    std::shared_ptr<Engine> failed;
    {
      std::lock_guard lock(mu_);
      failed = std::move(engine_);
    }
    if (failed) failed->Close();
    // A cancel ends the loop with last_error still set, so the cleanup below runs in that case
    // too.
    if (!recovery.SleepFor(options_.retry_pause)) break;
  }
  recovery.Cancel();
  if (last_error) {
    TunnelLog("recovery failed: " + last_error->text());
    Cleanup();
    SetStage(kStageError, "Не удалось восстановить соединение. Попробуйте подключиться снова");
  } else {
    TunnelLog("connection recovered");
  }
}

base::Status Manager::RefreshFailClosed(const Context& ctx, const net::Physical& physical) {
  std::optional<OwnedNetState> net;
  {
    std::lock_guard lock(mu_);
    net = net_;
  }
  // Another identity on the same interface, such as wlan0 joining a different network, needs no
  // new rules.
  if (!net || !net->nft || net->physical == physical.Name) return base::Ok();
  if (base::Status rules = InstallFailClosed(ctx, *options_.runner, uid_, physical.Name); !rules) {
    return rules;
  }
  OwnedNetState record;
  {
    std::lock_guard lock(mu_);
    // Changed only after the rules are in place, so that after a failed install the next round
    // still sees the old name and tries again.
    if (net_) net_->physical = physical.Name;
    record = net_ ? *net_ : *net;
  }
  TunnelLog("fail-closed rules moved to physical " + net::QuoteText(physical.Name));
  return WriteNetState(state_dir_, record);
}

}  // namespace lumitrove::tunnel
