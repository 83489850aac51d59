/*
 * Drives the home screen's state: the location list and its selection, the connection stage,
 * status polling and latency probing. Taps and lifecycle events start coroutines that change the
 * shared members and call Notify so the listener redraws. Three generations of tickets (actions,
 * loads, pings) mark work as outdated, so after a co_await a flow checks its ticket or disposed_
 * before it writes state. Status polling also stands aside while pinging_ or acting_ is set, which
 * keeps a late read from overwriting a stage the user has just caused. The list is re-ranked
 * often, so the selection is carried across by profile id and not by index.
 */
#include "app/screens/home/home_controller.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/core/parsing/unicode_text.h"
#include "app/core/records/public_vpn_error.h"
#include "app/screens/probing/ping_run.h"
#include "app/screens/probing/ranking.h"
#include "ui/async/invoke_method.h"
#include "ui/async/scheduler.h"
#include "ui/async/sleep.h"
#include "ui/async/spawn.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

// The limit is longer than the period, so a slow read can span several ticks; RefreshVpnStatus
// drops the ticks that fire while one is still running.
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
constexpr char kStatusUnavailable[] =
    "Не удалось узнать состояние подключения. Перезапустите приложение.";

// Builds a stage set by the app itself, before the native side has answered. It names no profile,
// so IsForeignError does not count it as another location's error.
VpnConnectionSnapshot LocalSnapshot(VpnConnectionStage stage, std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

// Lets an operation be spawned whose failure must not matter to the caller.
ui::Future<void> IgnoringFailure(ui::Future<void> operation) {
  try {
    co_await operation;
  } catch (...) {
  }
}

}  // namespace

// Disconnecting counts as busy too, so selection and pinging are blocked during teardown as well
// as during connection.
bool IsBusyStage(VpnConnectionStage stage) {
  return stage == VpnConnectionStage::kPreparing || stage == VpnConnectionStage::kBootstrap ||
         stage == VpnConnectionStage::kRouting || stage == VpnConnectionStage::kConnecting ||
         stage == VpnConnectionStage::kDisconnecting;
}

bool IsConnectedStage(VpnConnectionStage stage) {
  return stage == VpnConnectionStage::kReady || stage == VpnConnectionStage::kConnected;
}

// Chooses the dialog's title and text. The subscription wording also warns that its servers go
// with it, while a single configuration has no servers to mention.
RemovalConfirmation RemovalConfirmationFor(const LocationSubscriptionGroup& group) {
  if (group.is_subscription) {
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
      library_revision_(library_revision) {}

// disposed_ is set first, which turns Notify and ShowNotice into no-ops for whatever still runs.
// Stopping the generations then outdates the tickets held by suspended flows.
HomeController::~HomeController() {
  disposed_ = true;
  action_generation_.Stop();
  ping_generation_.Stop();
  load_generation_.Stop();
  if (running_ping_) {
    // Wakes a PingSteps that waits for its batches. The check is needed because the workers share
    // this completer and may already have completed it.
    if (!running_ping_->ping_completer.is_completed()) running_ping_->ping_completer.Complete();
    // The cancellations are spawned outside tasks_, so they are not tied to this controller's own
    // tasks. Ids of finished batches are still in the list and are cancelled along with the rest.
    for (const std::string& id : running_ping_->request_ids) ui::Spawn(native_.CancelProbe(id));
  }
  status_timer_.Cancel();
  notice_timer_.Cancel();
}

// Reads the toolkit's clock and cuts the value to whole microseconds.
Instant HomeController::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(ui::CurrentClock().WallNow());
}

void HomeController::Notify() {
  if (!disposed_ && listener_) listener_();
}

void HomeController::ShowNotice(std::string text) {
  if (!disposed_ && callbacks_.show_notice) callbacks_.show_notice(std::move(text));
}

// ---- start-up, loading and the list ----

void HomeController::Start() {
  tasks_.Spawn(StartUp());
  UpdateSubscriptionNoticeMonitoring();
}

// Tries the list up to three times, waiting 2 s after the first attempt and 4 s after the second.
// The loading state is shown for the first attempt alone, and a failure may be shown on the third.
ui::Future<void> HomeController::StartUp() {
  try {
    co_await InitializeHome();
    for (int attempt = 1; attempt <= 3 && !disposed_; ++attempt) {
      const bool installed =
          co_await LoadLocations(/*show_loading=*/attempt == 1, /*show_error=*/attempt == 3);
      if (installed || disposed_) break;
      if (attempt < 3) co_await ui::Sleep(attempt == 1 ? 2s : 4s);
    }
  } catch (...) {
  }
  // Reached after success, failure or an exception alike, since polling does not depend on having
  // a list.
  StartStatusMonitoring();
}

ui::Future<void> HomeController::InitializeHome() {
  // A status that cannot be read must not keep the list from loading: the screen goes on with
  // the stage it has, and the first status tick fills it in.
  std::optional<VpnConnectionSnapshot> status;
  try {
    status = co_await native_.Status();
  } catch (...) {
  }
  // The order matters: the network is adopted first, then the probe cache is read, and the merge
  // below uses both.
  const PhysicalNetworkContext context = co_await native_.ReadPhysicalNetworkContext();
  if (disposed_) co_return;
  AdoptNetworkContext(context);
  co_await ReadProbeCache();
  if (disposed_) co_return;
  // An error that belongs to a location other than the selected one is shown as plain
  // disconnected, so that it is not blamed on the wrong server.
  if (status) {
    snapshot_ = IsForeignError(*status, SelectedLocationId())
                    ? VpnConnectionSnapshot::Disconnected()
                    : *status;
  }
  RemergeLocations();
  Notify();
}

// Fetches, merges and ranks the list, and returns true if this call's list was installed. False
// covers both a failed fetch and a result dropped because a newer load began or the library
// revision moved on meanwhile.
ui::Future<bool> HomeController::LoadLocations(bool show_loading, bool show_error_on_failure) {
  const ui::LatestOnly::Ticket load = load_generation_.Next();
  const int64_t revision = library_revision_;
  if (show_loading && !disposed_) {
    // Only loads that show the loading state record themselves here. A silent load that overtakes
    // this one therefore does not stop it from clearing the flag at the end.
    loading_generation_ = load;
    loading_locations_ = true;
    Notify();
  }
  bool installed = false;
  bool failed = false;
  try {
    std::vector<LocationModel> fetched = co_await native_.FetchLocations();
    if (load.IsLatest() && revision == library_revision_) {
      ReplaceLocations(RankAndRecommend(
          probes_.PrepareLocations(locations_, fetched, probes_.NetworkTransport())));
      installed = true;
      Notify();
    }
  } catch (...) {
    failed = true;
  }
  // The failure replaces the stage only when there is no list to fall back on and no tunnel is up.
  // With locations on screen or a live connection, a failed reload changes nothing visible.
  if (failed && show_error_on_failure && load.IsLatest() && revision == library_revision_ &&
      locations_.empty() && !IsConnectedStage(snapshot_.stage)) {
    snapshot_ = VpnConnectionSnapshot::Failed(kLoadFailed);
    Notify();
  }
  if (show_loading && !disposed_ && loading_generation_ == load) {
    loading_locations_ = false;
    Notify();
  }
  co_return installed;
}

// Installs a new list and finds the selection again by profile id. For example, if the selected
// profile was at index 2 and ranking moves it to 0, selected_index_ becomes 0. A profile that is
// gone also gives index 0.
void HomeController::ReplaceLocations(std::vector<LocationModel> list,
                                      std::optional<std::string> selected_id) {
  if (!selected_id) {
    // With no earlier list there is no selected row to keep, so the tunnel's profile is preferred
    // and the library's saved choice comes second.
    if (locations_.empty()) {
      selected_id =
          snapshot_.profile_id ? snapshot_.profile_id : registry_.library().selected_profile_id;
    } else {
      // Must run before locations_ is replaced, because the index refers to the old order. The
      // clamp keeps it within the list.
      selected_id = locations_[std::min(selected_index_, locations_.size() - 1)].profile_id;
    }
  }
  locations_ = std::move(list);
  selected_index_ = 0;
  if (!selected_id) return;
  for (std::size_t i = 0; i < locations_.size(); ++i) {
    if (locations_[i].profile_id == *selected_id) {
      selected_index_ = i;
      return;
    }
  }
}

std::vector<LocationModel> HomeController::RankAndRecommend(
    const std::vector<LocationModel>& list) const {
  return RankLocationsByPingAndLoad(list, now());
}

// Feeds the current list through the merge as both old and new, so a changed network or probe
// store shows up without fetching. Adopt the network context first, as the merge uses its
// transport.
void HomeController::RemergeLocations() {
  ReplaceLocations(RankAndRecommend(
      probes_.PrepareLocations(locations_, locations_, probes_.NetworkTransport())));
}

LocationModel HomeController::ShownLocation() const {
  if (locations_.empty()) return LocationModel::Placeholder();
  return locations_[std::min(selected_index_, locations_.size() - 1)];
}

std::optional<std::string> HomeController::SelectedProfileId() const {
  if (locations_.empty()) return std::nullopt;
  return ShownLocation().profile_id;
}

// Unlike SelectedProfileId, this falls back to the library's saved choice while the list is empty,
// so foreign errors can be recognised before the first load.
std::optional<std::string> HomeController::SelectedLocationId() const {
  if (locations_.empty()) return registry_.library().selected_profile_id;
  return ShownLocation().profile_id;
}

// True only when both profiles are known and differ. An error that names no profile is treated as
// belonging to the selected location.
bool HomeController::IsForeignError(const VpnConnectionSnapshot& snapshot,
                                    const std::optional<std::string>& profile_id) const {
  return snapshot.stage == VpnConnectionStage::kError && snapshot.profile_id &&
         !snapshot.profile_id->empty() && profile_id && *profile_id != *snapshot.profile_id;
}

// ---- status polling and lifecycle ----

void HomeController::StartStatusMonitoring() {
  // Safe to call repeatedly: a running timer is kept, and nothing starts in the background.
  if (disposed_ || !foreground_ || status_timer_.is_active()) return;
  status_timer_ = ui::Timer::Periodic(kStatusPeriod, [this] { tasks_.Spawn(RefreshVpnStatus()); });
}

ui::Future<void> HomeController::RefreshVpnStatus() {
  // Skipped while a ping or tunnel action owns the state. The running flag keeps ticks from
  // overlapping when a read takes longer than the period.
  if (disposed_ || pinging_ || acting_ || status_tick_running_) co_return;
  status_tick_running_ = true;
  try {
    // Takes the current ticket without drawing a new one, so polling can be outdated by an action
    // but does not outdate one.
    co_await StatusTick(action_generation_.Current());
  } catch (...) {
  }
  status_tick_running_ = false;
}

ui::Future<void> HomeController::StatusTick(ui::LatestOnly::Ticket action) {
  // The native side refusing the read (its link to the tunnel side is gone) leaves the tunnel's
  // state unknown, and the last stage shown must not stand for it; a read that is only late
  // ends the tick silently.
  std::optional<std::string> refused;
  std::optional<VpnConnectionSnapshot> read;
  try {
    // Only a platform error is caught here. A timeout leaves StatusTick and is swallowed by
    // RefreshVpnStatus, which keeps the stage on screen.
    read = co_await ui::Timeout(native_.Status(), kStatusLimit);
  } catch (const ui::PlatformError& e) {
    refused = e.message();
  }
  if (refused) {
    if (!action.IsLatest() || pinging_ || acting_) co_return;
    holding_connect_error_ = false;
    snapshot_ = VpnConnectionSnapshot::Failed(PublicVpnErrorMessage(*refused, kStatusUnavailable));
    Notify();
    co_return;
  }
  const VpnConnectionSnapshot status = std::move(*read);
  const PhysicalNetworkContext context = co_await native_.ReadPhysicalNetworkContext();
  // A connect, disconnect or ping may have started during the two reads, and then this status
  // describes an earlier moment and is dropped.
  if (!action.IsLatest() || pinging_ || acting_) co_return;
  // Covers a network that could not be identified at start-up: once it is known, the cache is read
  // again for it.
  if (probes_.NetworkIdentity().empty() && context.IsKnown()) {
    AdoptNetworkContext(context);
    co_await ReadProbeCache();
    if (!action.IsLatest() || pinging_) co_return;
  }
  // A plain "disconnected" naming no profile is also what the broker answers when it cannot ask
  // the helper: it tells nothing new about a connect that failed.
  if (status.stage != VpnConnectionStage::kDisconnected || status.profile_id) {
    holding_connect_error_ = false;
  }
  if (!holding_connect_error_ && !IsForeignError(status, SelectedLocationId())) snapshot_ = status;
  AdoptNetworkContext(context);
  // Ranking comes before the search below, which needs the indexes of the new order.
  RemergeLocations();
  const bool tunnel_holds_profile = IsConnectedStage(status.stage) || IsBusyStage(status.stage);
  // While the tunnel is up or changing, the selection follows the profile it holds, even if that
  // was started elsewhere.
  if (status.profile_id && tunnel_holds_profile) {
    for (std::size_t i = 0; i < locations_.size(); ++i) {
      if (locations_[i].profile_id == *status.profile_id) {
        selected_index_ = i;
        break;
      }
    }
  }
  Notify();
  // Saves the tunnel's profile as the choice when the library has a different one. Comparing with
  // the shown location makes sure the profile was found in the list.
  if (IsConnectedStage(status.stage) && status.profile_id && !locations_.empty() &&
      registry_.library().selected_profile_id != status.profile_id &&
      ShownLocation().profile_id == *status.profile_id) {
    co_await PersistSelectedLocation(ShownLocation());
  }
}

// Redraws every 30 s while the library has a session and the app is in the foreground, and stops
// the timer otherwise. Call it after either condition may have changed.
void HomeController::UpdateSubscriptionNoticeMonitoring() {
  if (!disposed_ && foreground_ && registry_.library().awg2_session) {
    if (!notice_timer_.is_active()) {
      notice_timer_ = ui::Timer::Periodic(kNoticePeriod, [this] { Notify(); });
    }
  } else {
    notice_timer_.Cancel();
  }
}

void HomeController::LibraryRevisionChanged(int64_t revision) {
  UpdateSubscriptionNoticeMonitoring();
  // The timer is updated even for an unchanged revision, but a reload needs a new one. Storing it
  // first makes loads already under way drop their results.
  if (revision == library_revision_) return;
  library_revision_ = revision;
  tasks_.Spawn(LoadLocations(/*show_loading=*/false, /*show_error=*/false));
}

void HomeController::LifecycleChanged(ui::AppLifecycleState state) {
  switch (state) {
    case ui::AppLifecycleState::kResumed:
      // Set before the calls below, because both monitors refuse to start while this is false.
      foreground_ = true;
      Notify();
      UpdateSubscriptionNoticeMonitoring();
      StartStatusMonitoring();
      // Reads the status at once, so the screen does not show an old stage until the first tick.
      tasks_.Spawn(RefreshVpnStatus());
      break;
    case ui::AppLifecycleState::kPaused:
    case ui::AppLifecycleState::kHidden:
    case ui::AppLifecycleState::kDetached:
      foreground_ = false;
      status_timer_.Cancel();
      UpdateSubscriptionNoticeMonitoring();
      break;
    // Inactive leaves the timers as they are; only the paused, hidden and detached states stop
    // them.
    case ui::AppLifecycleState::kInactive:
      break;
  }
}

// ---- selection and tunnel control ----

void HomeController::SelectProfile(const std::string& profile_id) {
  for (std::size_t i = 0; i < locations_.size(); ++i) {
    if (locations_[i].profile_id == profile_id) {
      SelectLocation(i);
      return;
    }
  }
}

// Ignores taps during a busy stage or a ping, and on the row already selected. If a tunnel is up,
// choosing a location switches to it; otherwise the choice is just saved.
void HomeController::SelectLocation(std::size_t index) {
  if (IsBusyStage(snapshot_.stage) || pinging_ || index >= locations_.size()) return;
  if (index == std::min(selected_index_, locations_.size() - 1)) return;
  selected_index_ = index;
  holding_connect_error_ = false;
  // A copy, because the spawned flow goes on after locations_ may have been replaced.
  const LocationModel location = locations_[index];
  if (IsForeignError(snapshot_, location.profile_id)) {
    snapshot_ = VpnConnectionSnapshot::Disconnected();
  }
  Notify();
  if (IsConnectedStage(snapshot_.stage)) {
    tasks_.Spawn(ConnectLocation(location, kSwitchingDetail));
  } else {
    tasks_.Spawn(SaveLocationSelection(location));
  }
}

// A profile the registry does not hold is skipped silently, so the callback gets known ids only.
ui::Future<void> HomeController::PersistSelectedLocation(LocationModel location) {
  if (!registry_.ProfileById(location.profile_id)) co_return;
  co_await callbacks_.on_select_profile(location.profile_id);
}

ui::Future<void> HomeController::SaveLocationSelection(LocationModel location) {
  bool failed = false;
  try {
    co_await PersistSelectedLocation(std::move(location));
  } catch (...) {
    failed = true;
  }
  if (failed) ShowNotice(kSelectionNotSaved);
}

// Saves the choice, then connects. The stage turns to preparing before the first wait, which
// blocks further selection, and a failed save ends the attempt without connecting.
ui::Future<void> HomeController::ConnectLocation(LocationModel location, std::string detail) {
  const ui::LatestOnly::Ticket action = action_generation_.Next();
  acting_ = true;
  holding_connect_error_ = false;
  snapshot_ = LocalSnapshot(VpnConnectionStage::kPreparing, std::move(detail));
  Notify();
  bool failed = false;
  try {
    co_await PersistSelectedLocation(location);
    if (!action.IsLatest()) co_return;
    VpnConnectionSnapshot result = co_await native_.Connect(location);
    if (!action.IsLatest()) co_return;
    // A tunnel side that could not even be asked goes on reporting a plain "disconnected"; the
    // failure stays in view until the status shows something else.
    holding_connect_error_ = result.stage == VpnConnectionStage::kError;
    snapshot_ = std::move(result);
    Notify();
    // Usually does nothing, but a connect can finish while StartUp is still retrying the list,
    // before polling has begun.
    StartStatusMonitoring();
  } catch (...) {
    failed = true;
  }
  // An outdated flow leaves acting_ alone, since the newer action has set it and will clear it.
  if (!action.IsLatest()) co_return;
  if (failed) {
    holding_connect_error_ = true;
    snapshot_ = VpnConnectionSnapshot::Failed(kConnectFailed);
  }
  acting_ = false;
  Notify();
}

ui::Future<void> HomeController::DisconnectTunnel() {
  const ui::LatestOnly::Ticket action = action_generation_.Next();
  acting_ = true;
  holding_connect_error_ = false;
  snapshot_ = LocalSnapshot(VpnConnectionStage::kDisconnecting, kDisconnectingDetail);
  Notify();
  try {
    VpnConnectionSnapshot result = co_await native_.Disconnect();
    if (action.IsLatest()) snapshot_ = std::move(result);
  } catch (...) {
    // The next status tick shows where the tunnel really is.
  }
  if (!action.IsLatest()) co_return;
  // Clearing this lets polling resume. If the call failed, the stage is still disconnecting, which
  // ToggleProtection ignores, until a tick replaces it.
  acting_ = false;
  Notify();
}

// Connects from disconnected or error, and disconnects from other stages. A connecting stage
// reported by polling can thus be interrupted, while taps during this controller's own action are
// ignored.
void HomeController::ToggleProtection() {
  const VpnConnectionStage stage = snapshot_.stage;
  if (pinging_ || acting_ || stage == VpnConnectionStage::kDisconnecting) return;
  if (stage == VpnConnectionStage::kDisconnected || stage == VpnConnectionStage::kError) {
    if (locations_.empty()) {
      snapshot_ = VpnConnectionSnapshot::Failed(kNoServers);
      Notify();
      return;
    }
    tasks_.Spawn(ConnectLocation(ShownLocation(), kPreparingDetail));
    return;
  }
  tasks_.Spawn(DisconnectTunnel());
}

// ---- servers and groups ----

void HomeController::RefreshServers() {
  if (refreshing_servers_) return;
  tasks_.Spawn(RefreshServersFlow());
}

ui::Future<void> HomeController::RefreshServersFlow() {
  refreshing_servers_ = true;
  Notify();
  bool synced = false;
  try {
    co_await callbacks_.on_refresh_servers();
    synced = true;
  } catch (...) {
  }
  // The reload runs only after a successful sync, and the flag below is cleared in either case so
  // the button can be used again.
  if (synced && !disposed_) co_await LoadLocations(/*show_loading=*/false, /*show_error=*/true);
  refreshing_servers_ = false;
  Notify();
}

void HomeController::ToggleGroup(const std::string& group_id) {
  // erase returns 0 when the group was not collapsed, and then it is inserted, so one call flips
  // the state either way.
  if (!collapsed_groups_.erase(group_id)) collapsed_groups_.insert(group_id);
  Notify();
}

void HomeController::RemoveCollection(const LocationSubscriptionGroup& group) {
  if (!CanRemoveGroups()) return;
  tasks_.Spawn(RemoveCollectionFlow(group));
}

// Takes the group by value because the dialog and the removal outlast the caller's reference. A
// dialog that throws counts as a refusal.
ui::Future<void> HomeController::RemoveCollectionFlow(LocationSubscriptionGroup group) {
  bool confirmed = false;
  try {
    confirmed = co_await callbacks_.confirm_removal(RemovalConfirmationFor(group));
  } catch (...) {
  }
  if (!confirmed || disposed_) co_return;
  removing_group_id_ = group.id;
  Notify();
  bool failed = false;
  try {
    co_await callbacks_.on_remove_collection(group.id);
    if (!disposed_) {
      collapsed_groups_.erase(group.id);
      // Removal may have ended the connection, so the stage is read before the list is reloaded.
      // Both calls absorb failed reads, so those do not appear as a failed removal.
      co_await RefreshVpnStatus();
      co_await LoadLocations(/*show_loading=*/false, /*show_error=*/false);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) ShowNotice(kRemovalFailed);
  if (disposed_) co_return;
  removing_group_id_.reset();
  Notify();
}

// ---- latency probing ----

bool HomeController::AdoptNetworkContext(const PhysicalNetworkContext& context) {
  return probes_.AdoptNetworkContext(context, locations_);
}

// Updates the row in place without ranking; callers rank once after all their changes. An id not
// in the list is ignored.
void HomeController::SetLocationProbe(const std::string& profile_id,
                                      const PingProbeResult& result) {
  for (LocationModel& location : locations_) {
    if (location.profile_id == profile_id) {
      location = probes_.LocationWithProbe(location, result);
      return;
    }
  }
}

void HomeController::RefreshPing() {
  if (pinging_ || IsBusyStage(snapshot_.stage) || acting_ || locations_.empty()) return;
  tasks_.Spawn(PingRun());
}

// Wraps PingSteps so that every early exit or exception gets the same cleanup. The selection is
// noted at the start and restored by id after the final ranking.
ui::Future<void> HomeController::PingRun() {
  const ui::LatestOnly::Ticket run = ping_generation_.Next();
  const std::optional<std::string> keep_selected = SelectedLocationId();
  running_ping_ = RunningPing{.owner = run};
  pinging_ = true;
  Notify();
  // Spawned and not awaited, so a slow or failing callback does not hold up the ping.
  if (callbacks_.on_before_ping) tasks_.Spawn(IgnoringFailure(callbacks_.on_before_ping()));
  try {
    co_await PingSteps(run);
  } catch (...) {
  }
  // The owner check keeps an outdated run from clearing the record of a newer one.
  if (running_ping_ && running_ping_->owner == run) running_ping_.reset();
  if (!run.IsLatest()) co_return;
  pinging_ = false;
  const PingProbeResult blank = PingProbeResult::Blank(probes_.NetworkTransport());
  std::vector<LocationModel> list = locations_;
  // Rows still marked as checking got no result, for instance because the run stopped early, and
  // are reset so that they do not appear to be probing forever.
  for (LocationModel& location : list) {
    if (location.probe_state == PingProbeState::kChecking) {
      location = probes_.LocationWithProbe(location, blank);
    }
  }
  ReplaceLocations(RankAndRecommend(list), keep_selected);
  Notify();
}

ui::Future<PhysicalNetworkContext> HomeController::ReadPingContext() {
  return ReadPingContextWithRetries([this] { return native_.ReadPhysicalNetworkContext(); });
}

// Measures in three phases: mark the targets as checking, probe them in parallel batches, then
// apply the results if the network stayed the same. It may return at any phase, leaving the
// cleanup to PingRun.
ui::Future<void> HomeController::PingSteps(ui::LatestOnly::Ticket run) {
  const PhysicalNetworkContext context = co_await ReadPingContext();
  if (!run.IsLatest()) co_return;
  AdoptNetworkContext(context);
  RemergeLocations();
  Notify();
  if (!context.IsKnown()) {
    ShowNotice(kNetworkUnknown);
    co_return;
  }

  std::vector<LocationModel> targets;
  for (const LocationModel& location : locations_) {
    if (location.UsesAwgTransport()) targets.push_back(location);
  }
  if (targets.empty()) co_return;
  // Shared ownership, because the workers and this coroutine hold the run at once and can finish
  // in either order.
  auto batches = std::make_shared<PingBatchRun>();
  batches->batches =
      SplitIntoPingBatches(targets, context, now(), [this] { return native_.NewRequestId(); });
  // One reply slot per batch is made before any worker starts.
  batches->replies.resize(batches->batches.size());
  for (const PingBatchRequest& batch : batches->batches) {
    // Ids are recorded before the first probe is sent, so the destructor can cancel whatever is
    // under way.
    running_ping_->request_ids.push_back(batch.request_id);
  }
  PingProbeResult checking = PingProbeResult::Blank(context.transport);
  checking.state = PingProbeState::kChecking;
  for (const LocationModel& target : targets) {
    // The remembered result goes first, so an old value is not kept beside the new check.
    probes_.Forget(context.transport, target.profile_id);
    SetLocationProbe(target.profile_id, checking);
  }
  ReplaceLocations(RankAndRecommend(locations_));
  Notify();

  // The run waits for every batch, or for the screen to go, whichever comes first.
  ui::Completer<void> stop = running_ping_->ping_completer;
  // Caps the workers at the number of batches: with two batches and a higher limit, two workers
  // start.
  batches->workers = std::min(kParallelPingBatches, batches->batches.size());
  batches->done = stop;
  const PingBatchProbe probe = [this](const PingBatchRequest& batch) {
    return native_.ProbeLocations(batch);
  };
  // n is read once, so the loop count stays fixed even if batches->workers changes after a worker
  // starts.
  for (std::size_t i = 0, n = batches->workers; i < n; ++i) {
    tasks_.Spawn(PingBatchWorker(batches, probe));
  }
  co_await stop.future();
  // The wait also ends when the controller is destroyed, so the ticket must be checked before
  // members are used again.
  if (!run.IsLatest()) co_return;

  const PhysicalNetworkContext after = co_await ReadPingContext();
  if (!run.IsLatest()) co_return;
  // Times measured across a network change cannot be assigned to either network. If the run began
  // on Wi-Fi and ended on mobile data, results stays empty, the targets go blank and nothing is
  // cached.
  const bool unchanged = after.IsKnown() && after == context;
  const std::map<std::string, PingProbeResult> results =
      unchanged ? batches->Results(now()) : std::map<std::string, PingProbeResult>{};
  AdoptNetworkContext(after);
  // Built after the new context is adopted, so the blank carries the present transport and not the
  // one the run began with.
  const PingProbeResult blank = PingProbeResult::Blank(probes_.NetworkTransport());
  for (const LocationModel& target : targets) {
    auto current = std::find_if(locations_.begin(), locations_.end(), [&](const LocationModel& l) {
      return l.profile_id == target.profile_id;
    });
    // A location whose configuration changed during the run was measured as something else.
    if (current == locations_.end() ||
        current->ProbeConfigurationIdentity() != target.ProbeConfigurationIdentity()) {
      continue;
    }
    // A target without a reply gets the blank result, which takes it out of the checking state.
    auto found = results.find(target.profile_id);
    const PingProbeResult& result = found == results.end() ? blank : found->second;
    *current = probes_.LocationWithProbe(*current, result);
    if (unchanged) probes_.RememberProbe(locations_, target.profile_id, result);
  }
  ReplaceLocations(RankAndRecommend(locations_));
  Notify();
  if (unchanged) co_await WriteProbeCache();
}

// Loads saved probe results. A failed read or blank text leaves the store untouched.
ui::Future<void> HomeController::ReadProbeCache() {
  const ui::LatestOnly::Ticket ping = ping_generation_.Current();
  std::string text;
  try {
    text = co_await native_.ReadPingCache();
  } catch (...) {
  }
  // A ping begun during the read has cleared or renewed results, and the older cache text must not
  // be loaded over them.
  if (!ping.IsLatest() || pinging_ || Trim(text).empty()) co_return;
  probes_.LoadCacheText(text);
}

// A failed write is ignored: the results stay in probes_ for this session.
ui::Future<void> HomeController::WriteProbeCache() {
  try {
    co_await native_.WritePingCache(probes_.CacheText());
  } catch (...) {
  }
}

}  // namespace lumitrove::app
