#include "app/screens/home/home_controller.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/core/unicode_text.h"
#include "app/screens/probing/ping_run.h"
#include "app/screens/probing/ranking.h"
#include "ui/async/scheduler.h"
#include "ui/async/sleep.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kStatusPeriod = 1s;
constexpr auto kStatusLimit = 4s;
constexpr auto kNoticePeriod = 30s;

constexpr char kSwitchingDetail[] = "Переключаем локацию";
constexpr char kPreparingDetail[] = "Готовим защищенный канал";
constexpr char kDisconnectingDetail[] = "Отключаем защищенный маршрут";
constexpr char kNoServers[] = "Нет активных серверов";
constexpr char kConnectFailed[] = "Не удалось сохранить профиль или подключить VPN";
constexpr char kLoadFailed[] = "Не удалось обновить список серверов";
constexpr char kSelectionNotSaved[] = "Не удалось сохранить выбранную локацию";
constexpr char kRemovalFailed[] = "Не удалось удалить. Повторите попытку.";
constexpr char kNetworkUnknown[] = "Не удалось определить сеть. Повторите Пинг";

VpnConnectionSnapshot LocalSnapshot(VpnConnectionStage stage, std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

ui::Future<void> IgnoringFailure(ui::Future<void> operation) {
  try {
    co_await operation;
  } catch (...) {
  }
}

}  // namespace

bool IsBusyStage(VpnConnectionStage stage) {
  return stage == VpnConnectionStage::preparing || stage == VpnConnectionStage::bootstrap ||
         stage == VpnConnectionStage::routing || stage == VpnConnectionStage::disconnecting;
}

bool IsConnectedStage(VpnConnectionStage stage) {
  return stage == VpnConnectionStage::ready || stage == VpnConnectionStage::connected;
}

RemovalConfirmation RemovalConfirmationFor(const LocationSubscriptionGroup& group) {
  if (group.isSubscription) {
    return {"Удалить подписку?",
            "«" + group.title +
                "» и её серверы будут удалены из приложения. Если подключение использует эту "
                "подписку, оно будет отключено."};
  }
  return {"Удалить конфигурацию?",
          "«" + group.title +
              "» будет удалена из приложения. Если она подключена, соединение будет отключено."};
}

HomeController::HomeController(HomeNativeSide& native, const ClientRuntimeRegistry& registry,
                               HomeCallbacks callbacks, int64_t library_revision)
    : native_(native),
      registry_(registry),
      callbacks_(std::move(callbacks)),
      libraryRevision_(library_revision) {}

HomeController::~HomeController() {
  disposed_ = true;
  actionGeneration_.Stop();
  pingGeneration_.Stop();
  loadGeneration_.Stop();
  if (running_ping_) {
    if (!running_ping_->pingCompleter.is_completed()) running_ping_->pingCompleter.Complete();
    for (const std::string& id : running_ping_->request_ids) ui::Spawn(native_.CancelProbe(id));
  }
  statusTimer_.Cancel();
  noticeTimer_.Cancel();
}

Instant HomeController::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(ui::CurrentClock().WallNow());
}

void HomeController::notify() {
  if (!disposed_ && listener_) listener_();
}

void HomeController::ShowNotice(std::string text) {
  if (!disposed_ && callbacks_.show_notice) callbacks_.show_notice(std::move(text));
}

// ---- start-up, loading and the list ----

void HomeController::start() {
  tasks_.Spawn(StartUp());
  updateSubscriptionNoticeMonitoring();
}

ui::Future<void> HomeController::StartUp() {
  try {
    co_await initializeHome();
    for (int attempt = 1; attempt <= 3 && !disposed_; ++attempt) {
      const bool installed =
          co_await loadLocations(/*show_loading=*/attempt == 1, /*show_error=*/attempt == 3);
      if (installed || disposed_) break;
      if (attempt < 3) co_await ui::Sleep(attempt == 1 ? 2s : 4s);
    }
  } catch (...) {
  }
  startStatusMonitoring();
}

ui::Future<void> HomeController::initializeHome() {
  // A status that cannot be read must not keep the list from loading: the screen goes on with
  // the stage it has, and the first status tick fills it in.
  std::optional<VpnConnectionSnapshot> status;
  try {
    status = co_await native_.status();
  } catch (...) {
  }
  const PhysicalNetworkContext context = co_await native_.physicalNetworkContext();
  if (disposed_) co_return;
  adoptNetworkContext(context);
  co_await readProbeCache();
  if (disposed_) co_return;
  if (status) {
    snapshot_ = isForeignError(*status, selectedLocationId())
                    ? VpnConnectionSnapshot::disconnected()
                    : *status;
  }
  RemergeLocations();
  notify();
}

ui::Future<bool> HomeController::loadLocations(bool show_loading, bool show_error_on_failure) {
  const ui::LatestOnly::Ticket load = loadGeneration_.Next();
  const int64_t revision = libraryRevision_;
  if (show_loading && !disposed_) {
    loadingGeneration_ = load;
    loadingLocations_ = true;
    notify();
  }
  bool installed = false;
  bool failed = false;
  try {
    std::vector<LocationModel> fetched = co_await native_.fetchLocations();
    if (load.IsLatest() && revision == libraryRevision_) {
      replaceLocations(rankAndRecommend(
          probes_.prepareLocations(locations_, fetched, probes_.networkTransport())));
      installed = true;
      notify();
    }
  } catch (...) {
    failed = true;
  }
  if (failed && show_error_on_failure && load.IsLatest() && revision == libraryRevision_ &&
      locations_.empty() && !IsConnectedStage(snapshot_.stage)) {
    snapshot_ = VpnConnectionSnapshot::failed(kLoadFailed);
    notify();
  }
  if (show_loading && !disposed_ && loadingGeneration_ == load) {
    loadingLocations_ = false;
    notify();
  }
  co_return installed;
}

void HomeController::replaceLocations(std::vector<LocationModel> list,
                                      std::optional<std::string> selected_id) {
  if (!selected_id) {
    if (locations_.empty()) {
      selected_id =
          snapshot_.profileId ? snapshot_.profileId : registry_.library().selectedProfileId;
    } else {
      selected_id = locations_[std::min(selectedIndex_, locations_.size() - 1)].profileId;
    }
  }
  locations_ = std::move(list);
  selectedIndex_ = 0;
  if (!selected_id) return;
  for (std::size_t i = 0; i < locations_.size(); ++i) {
    if (locations_[i].profileId == *selected_id) {
      selectedIndex_ = i;
      return;
    }
  }
}

std::vector<LocationModel> HomeController::rankAndRecommend(
    const std::vector<LocationModel>& list) const {
  return rankLocationsByPingAndLoad(list, now());
}

void HomeController::RemergeLocations() {
  replaceLocations(rankAndRecommend(
      probes_.prepareLocations(locations_, locations_, probes_.networkTransport())));
}

LocationModel HomeController::ShownLocation() const {
  if (locations_.empty()) return LocationModel::placeholder();
  return locations_[std::min(selectedIndex_, locations_.size() - 1)];
}

std::optional<std::string> HomeController::selectedProfileId() const {
  if (locations_.empty()) return std::nullopt;
  return ShownLocation().profileId;
}

std::optional<std::string> HomeController::selectedLocationId() const {
  if (locations_.empty()) return registry_.library().selectedProfileId;
  return ShownLocation().profileId;
}

bool HomeController::isForeignError(const VpnConnectionSnapshot& snapshot,
                                    const std::optional<std::string>& profile_id) const {
  return snapshot.stage == VpnConnectionStage::error && snapshot.profileId &&
         !snapshot.profileId->empty() && profile_id && *profile_id != *snapshot.profileId;
}

// ---- status polling and lifecycle ----

void HomeController::startStatusMonitoring() {
  if (disposed_ || !foreground_ || statusTimer_.is_active()) return;
  statusTimer_ = ui::Timer::Periodic(kStatusPeriod, [this] { tasks_.Spawn(refreshVpnStatus()); });
}

ui::Future<void> HomeController::refreshVpnStatus() {
  if (disposed_ || pinging_ || acting_ || statusTickRunning_) co_return;
  statusTickRunning_ = true;
  try {
    co_await StatusTick(actionGeneration_.Current());
  } catch (...) {
  }
  statusTickRunning_ = false;
}

ui::Future<void> HomeController::StatusTick(ui::LatestOnly::Ticket action) {
  const VpnConnectionSnapshot status = co_await ui::Timeout(native_.status(), kStatusLimit);
  const PhysicalNetworkContext context = co_await native_.physicalNetworkContext();
  if (!action.IsLatest() || pinging_ || acting_) co_return;
  if (probes_.networkIdentity().empty() && context.isKnown()) {
    adoptNetworkContext(context);
    co_await readProbeCache();
    if (!action.IsLatest() || pinging_) co_return;
  }
  if (!isForeignError(status, selectedLocationId())) snapshot_ = status;
  adoptNetworkContext(context);
  RemergeLocations();
  const bool tunnel_holds_profile = IsConnectedStage(status.stage) || IsBusyStage(status.stage);
  if (status.profileId && tunnel_holds_profile) {
    for (std::size_t i = 0; i < locations_.size(); ++i) {
      if (locations_[i].profileId == *status.profileId) {
        selectedIndex_ = i;
        break;
      }
    }
  }
  notify();
  if (IsConnectedStage(status.stage) && status.profileId && !locations_.empty() &&
      registry_.library().selectedProfileId != status.profileId &&
      ShownLocation().profileId == *status.profileId) {
    co_await persistSelectedLocation(ShownLocation());
  }
}

void HomeController::updateSubscriptionNoticeMonitoring() {
  if (!disposed_ && foreground_ && registry_.library().awg2Session) {
    if (!noticeTimer_.is_active()) {
      noticeTimer_ = ui::Timer::Periodic(kNoticePeriod, [this] { notify(); });
    }
  } else {
    noticeTimer_.Cancel();
  }
}

void HomeController::LibraryRevisionChanged(int64_t revision) {
  updateSubscriptionNoticeMonitoring();
  if (revision == libraryRevision_) return;
  libraryRevision_ = revision;
  tasks_.Spawn(loadLocations(/*show_loading=*/false, /*show_error=*/false));
}

void HomeController::LifecycleChanged(ui::AppLifecycleState state) {
  switch (state) {
    case ui::AppLifecycleState::kResumed:
      foreground_ = true;
      notify();
      updateSubscriptionNoticeMonitoring();
      startStatusMonitoring();
      tasks_.Spawn(refreshVpnStatus());
      break;
    case ui::AppLifecycleState::kPaused:
    case ui::AppLifecycleState::kHidden:
    case ui::AppLifecycleState::kDetached:
      foreground_ = false;
      statusTimer_.Cancel();
      updateSubscriptionNoticeMonitoring();
      break;
    case ui::AppLifecycleState::kInactive:
      break;
  }
}

// ---- selection and tunnel control ----

void HomeController::selectProfile(const std::string& profile_id) {
  for (std::size_t i = 0; i < locations_.size(); ++i) {
    if (locations_[i].profileId == profile_id) {
      selectLocation(i);
      return;
    }
  }
}

void HomeController::selectLocation(std::size_t index) {
  if (IsBusyStage(snapshot_.stage) || pinging_ || index >= locations_.size()) return;
  if (index == std::min(selectedIndex_, locations_.size() - 1)) return;
  selectedIndex_ = index;
  const LocationModel location = locations_[index];
  if (isForeignError(snapshot_, location.profileId)) {
    snapshot_ = VpnConnectionSnapshot::disconnected();
  }
  notify();
  if (IsConnectedStage(snapshot_.stage)) {
    tasks_.Spawn(connectLocation(location, kSwitchingDetail));
  } else {
    tasks_.Spawn(saveLocationSelection(location));
  }
}

ui::Future<void> HomeController::persistSelectedLocation(LocationModel location) {
  if (!registry_.profileById(location.profileId)) co_return;
  co_await callbacks_.onSelectProfile(location.profileId);
}

ui::Future<void> HomeController::saveLocationSelection(LocationModel location) {
  bool failed = false;
  try {
    co_await persistSelectedLocation(std::move(location));
  } catch (...) {
    failed = true;
  }
  if (failed) ShowNotice(kSelectionNotSaved);
}

ui::Future<void> HomeController::connectLocation(LocationModel location, std::string detail) {
  const ui::LatestOnly::Ticket action = actionGeneration_.Next();
  acting_ = true;
  snapshot_ = LocalSnapshot(VpnConnectionStage::preparing, std::move(detail));
  notify();
  bool failed = false;
  try {
    co_await persistSelectedLocation(location);
    if (!action.IsLatest()) co_return;
    VpnConnectionSnapshot result = co_await native_.connect(location);
    if (!action.IsLatest()) co_return;
    snapshot_ = std::move(result);
    notify();
    startStatusMonitoring();
  } catch (...) {
    failed = true;
  }
  if (!action.IsLatest()) co_return;
  if (failed) snapshot_ = VpnConnectionSnapshot::failed(kConnectFailed);
  acting_ = false;
  notify();
}

ui::Future<void> HomeController::DisconnectTunnel() {
  const ui::LatestOnly::Ticket action = actionGeneration_.Next();
  acting_ = true;
  snapshot_ = LocalSnapshot(VpnConnectionStage::disconnecting, kDisconnectingDetail);
  notify();
  try {
    VpnConnectionSnapshot result = co_await native_.disconnect();
    if (action.IsLatest()) snapshot_ = std::move(result);
  } catch (...) {
    // The next status tick shows where the tunnel really is.
  }
  if (!action.IsLatest()) co_return;
  acting_ = false;
  notify();
}

void HomeController::toggleProtection() {
  const VpnConnectionStage stage = snapshot_.stage;
  if (pinging_ || acting_ || stage == VpnConnectionStage::disconnecting) return;
  if (stage == VpnConnectionStage::disconnected || stage == VpnConnectionStage::error) {
    if (locations_.empty()) {
      snapshot_ = VpnConnectionSnapshot::failed(kNoServers);
      notify();
      return;
    }
    tasks_.Spawn(connectLocation(ShownLocation(), kPreparingDetail));
    return;
  }
  tasks_.Spawn(DisconnectTunnel());
}

// ---- servers and groups ----

void HomeController::refreshServers() {
  if (refreshingServers_) return;
  tasks_.Spawn(RefreshServersFlow());
}

ui::Future<void> HomeController::RefreshServersFlow() {
  refreshingServers_ = true;
  notify();
  bool synced = false;
  try {
    co_await callbacks_.onRefreshServers();
    synced = true;
  } catch (...) {
  }
  if (synced && !disposed_) co_await loadLocations(/*show_loading=*/false, /*show_error=*/true);
  refreshingServers_ = false;
  notify();
}

void HomeController::ToggleGroup(const std::string& group_id) {
  if (!collapsedGroups_.erase(group_id)) collapsedGroups_.insert(group_id);
  notify();
}

void HomeController::removeCollection(const LocationSubscriptionGroup& group) {
  if (!CanRemoveGroups()) return;
  tasks_.Spawn(RemoveCollectionFlow(group));
}

ui::Future<void> HomeController::RemoveCollectionFlow(LocationSubscriptionGroup group) {
  bool confirmed = false;
  try {
    confirmed = co_await callbacks_.confirm_removal(RemovalConfirmationFor(group));
  } catch (...) {
  }
  if (!confirmed || disposed_) co_return;
  removingGroupId_ = group.id;
  notify();
  bool failed = false;
  try {
    co_await callbacks_.onRemoveCollection(group.id);
    if (!disposed_) {
      collapsedGroups_.erase(group.id);
      co_await refreshVpnStatus();
      co_await loadLocations(/*show_loading=*/false, /*show_error=*/false);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) ShowNotice(kRemovalFailed);
  if (disposed_) co_return;
  removingGroupId_.reset();
  notify();
}

// ---- latency probing ----

bool HomeController::adoptNetworkContext(const PhysicalNetworkContext& context) {
  return probes_.adoptNetworkContext(context, locations_);
}

void HomeController::setLocationProbe(const std::string& profile_id,
                                      const PingProbeResult& result) {
  for (LocationModel& location : locations_) {
    if (location.profileId == profile_id) {
      location = probes_.locationWithProbe(location, result);
      return;
    }
  }
}

void HomeController::refreshPing() {
  if (pinging_ || IsBusyStage(snapshot_.stage) || acting_ || locations_.empty()) return;
  tasks_.Spawn(PingRun());
}

ui::Future<void> HomeController::PingRun() {
  const ui::LatestOnly::Ticket run = pingGeneration_.Next();
  const std::optional<std::string> keep_selected = selectedLocationId();
  running_ping_ = RunningPing{.owner = run};
  pinging_ = true;
  notify();
  if (callbacks_.onBeforePing) tasks_.Spawn(IgnoringFailure(callbacks_.onBeforePing()));
  try {
    co_await PingSteps(run);
  } catch (...) {
  }
  if (running_ping_ && running_ping_->owner == run) running_ping_.reset();
  if (!run.IsLatest()) co_return;
  pinging_ = false;
  const PingProbeResult blank = PingProbeResult::blank(probes_.networkTransport());
  std::vector<LocationModel> list = locations_;
  for (LocationModel& location : list) {
    if (location.probeState == PingProbeState::checking) {
      location = probes_.locationWithProbe(location, blank);
    }
  }
  replaceLocations(rankAndRecommend(list), keep_selected);
  notify();
}

ui::Future<PhysicalNetworkContext> HomeController::readPingContext() {
  return ReadPingContext([this] { return native_.physicalNetworkContext(); });
}

ui::Future<void> HomeController::PingSteps(ui::LatestOnly::Ticket run) {
  const PhysicalNetworkContext context = co_await readPingContext();
  if (!run.IsLatest()) co_return;
  adoptNetworkContext(context);
  RemergeLocations();
  notify();
  if (!context.isKnown()) {
    ShowNotice(kNetworkUnknown);
    co_return;
  }

  std::vector<LocationModel> targets;
  for (const LocationModel& location : locations_) {
    if (location.usesAwgTransport()) targets.push_back(location);
  }
  if (targets.empty()) co_return;
  auto batches = std::make_shared<PingBatchRun>();
  batches->batches =
      SplitIntoPingBatches(targets, context, now(), [this] { return native_.newRequestId(); });
  batches->replies.resize(batches->batches.size());
  for (const PingBatchRequest& batch : batches->batches) {
    running_ping_->request_ids.push_back(batch.requestId);
  }
  PingProbeResult checking = PingProbeResult::blank(context.transport);
  checking.state = PingProbeState::checking;
  for (const LocationModel& target : targets) {
    probes_.forget(context.transport, target.profileId);
    setLocationProbe(target.profileId, checking);
  }
  replaceLocations(rankAndRecommend(locations_));
  notify();

  // The run waits for every batch, or for the screen to go, whichever comes first.
  ui::Completer<void> stop = running_ping_->pingCompleter;
  batches->workers = std::min(kParallelPingBatches, batches->batches.size());
  batches->done = stop;
  const PingBatchProbe probe = [this](const PingBatchRequest& batch) {
    return native_.probeLocations(batch);
  };
  for (std::size_t i = 0, n = batches->workers; i < n; ++i) {
    tasks_.Spawn(PingBatchWorker(batches, probe));
  }
  co_await stop.future();
  if (!run.IsLatest()) co_return;

  const PhysicalNetworkContext after = co_await readPingContext();
  if (!run.IsLatest()) co_return;
  const bool unchanged = after.isKnown() && after == context;
  const std::map<std::string, PingProbeResult> results =
      unchanged ? batches->Results(now()) : std::map<std::string, PingProbeResult>{};
  adoptNetworkContext(after);
  const PingProbeResult blank = PingProbeResult::blank(probes_.networkTransport());
  for (const LocationModel& target : targets) {
    auto current = std::find_if(locations_.begin(), locations_.end(), [&](const LocationModel& l) {
      return l.profileId == target.profileId;
    });
    // A location whose configuration changed during the run was measured as something else.
    if (current == locations_.end() ||
        current->probeConfigurationIdentity() != target.probeConfigurationIdentity()) {
      continue;
    }
    auto found = results.find(target.profileId);
    const PingProbeResult& result = found == results.end() ? blank : found->second;
    *current = probes_.locationWithProbe(*current, result);
    if (unchanged) probes_.rememberProbe(locations_, target.profileId, result);
  }
  replaceLocations(rankAndRecommend(locations_));
  notify();
  if (unchanged) co_await writeProbeCache();
}

ui::Future<void> HomeController::readProbeCache() {
  const ui::LatestOnly::Ticket ping = pingGeneration_.Current();
  std::string text;
  try {
    text = co_await native_.readPingCache();
  } catch (...) {
  }
  if (!ping.IsLatest() || pinging_ || Trim(text).empty()) co_return;
  probes_.LoadCacheText(text);
}

ui::Future<void> HomeController::writeProbeCache() {
  try {
    co_await native_.writePingCache(probes_.CacheText());
  } catch (...) {
  }
}

}  // namespace lumitrove::app
